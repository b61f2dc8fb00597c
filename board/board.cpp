// The board's core: the unicorn engine with RAM and the UART page mapped, the run
// loop with its counts, budget and stops, the trace, and the boot monitor's stub.
// The UART model, the checks and the summary live in their own files; the unicorn
// callbacks here are thin trampolines into them.
//
// Instruction counting: a block hook adds each translated block's size / 4 when the
// block starts, so the count includes the annulled delay slot of an untaken
// branch-likely (per-instruction hooks also fire for it). A block cut short by an
// exception is counted whole. Special instructions (mtc0, cache, sync, ehb) are found
// by scanning each block's words; the first time one is seen at an address, the run
// stops before the block, a code hook is put on that address and the block runs
// again, so every execution of it is traced.
//
// Checks (on request): a store hook over RAM, the UART page and unmapped stores feed
// the Checker its stores, the block hook its blocks and the traced cache operations
// its line maintenance. The first violation stops the run with Outcome::check_failed.
#include "board.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <set>

namespace brevlon::board {
namespace {

constexpr std::uint64_t NEVER_REACHED = 1;  // odd pc: uc_emu_start's "until"

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw LoadError(std::string(what) + ": " + uc_strerror(err));
}

// Drops translated code for [start, end) so changed bytes or new hooks take effect.
void remove_cache(uc_engine* uc, std::uint64_t start, std::uint64_t end) {
    uc_ctl_remove_cache(uc, start, end);
}

struct CloseEngine {
    void operator()(uc_engine* uc) const { uc_close(uc); }
};

// Refuses options no board can have, before any RAM is set aside.
Options checked(Options opt) {
    if (opt.ram_size < RAM_SIZE_MIN || opt.ram_size % 0x1000 != 0 || opt.ram_size > RAM_SIZE_MAX)
        throw LoadError("RAM size " + std::to_string(opt.ram_size) +
                        ": must be a multiple of 4 KiB from " + std::to_string(RAM_SIZE_MIN >> 10) +
                        " KiB (the board's own code lies at " +
                        hex32(BOARD_CODE_BEGIN) + ".." + hex32(BOARD_CODE_END) + ") up to 512 MiB");
    for (const auto& [n, value] : opt.entry_regs)
        if (n == 0 || n >= 32 || (n >= 4 && n <= 7))
            throw LoadError("entry register " + std::to_string(n) +
                            ": only 1-31 but a0-a3 (set those as args)");
    return opt;
}

std::vector<std::uint8_t> filled_ram(const Options& opt) {
    std::vector<std::uint8_t> ram(opt.ram_size, 0);
    if (opt.fill.kind == Fill::Kind::byte) {
        std::fill(ram.begin(), ram.end(), opt.fill.byte);
    } else if (opt.fill.kind == Fill::Kind::random) {
        // Eight bytes per draw of a splitmix64 sequence, the low byte first (RAM
        // sizes are multiples of 4 KiB); fast enough to fill every board of a sweep.
        std::uint64_t state = opt.fill.seed;
        for (std::size_t i = 0; i < ram.size(); i += 8) {
            std::uint64_t r = (state += 0x9e3779b97f4a7c15ull);
            r = (r ^ (r >> 30)) * 0xbf58476d1ce4e5b9ull;
            r = (r ^ (r >> 27)) * 0x94d049bb133111ebull;
            r ^= r >> 31;
            const std::array<std::uint8_t, 8> bytes{
                std::uint8_t(r),       std::uint8_t(r >> 8),  std::uint8_t(r >> 16), std::uint8_t(r >> 24),
                std::uint8_t(r >> 32), std::uint8_t(r >> 40), std::uint8_t(r >> 48), std::uint8_t(r >> 56)};
            std::copy(bytes.begin(), bytes.end(), ram.begin() + std::ptrdiff_t(i));
        }
    }
    return ram;
}

// The special instructions the run has found, and the events of the current run.
struct Trace {
    std::vector<TraceEvent> events;                 // since the last boot()/call()
    std::set<std::uint32_t> hooked;                 // addresses with a trace hook
    std::vector<std::uint32_t> unhooked;            // found in the block about to start, not hooked yet
    std::uint32_t rerun_start = 0, rerun_size = 0;  // that block, to start again once hooked
};

}  // namespace

const char* to_string(EventKind k) {
    switch (k) {
        case EventKind::mtc0: return "mtc0";
        case EventKind::cache: return "cache";
        case EventKind::sync: return "sync";
        case EventKind::ehb: return "ehb";
    }
    return "?";
}

// What a Board is made of: its options, RAM, the unicorn engine, the UART, the
// checks, the trace, and the state of the image and of the current run.
struct Board::Machine {
    Options opt;
    std::vector<std::uint8_t> ram;
    std::unique_ptr<uc_engine, CloseEngine> engine;
    Uart uart;
    Checker checker;
    Trace trace;

    // The loaded image.
    std::uint32_t entry = KERNEL_BASE;
    std::uint32_t image_lo = 0, image_hi = 0;  // where load_container placed it
    bool loaded = false;

    // State of one run.
    bool in_run = false;   // the hooks act only while the image runs, not during board code
    bool booting = false;  // a boot(), not a call()
    std::uint32_t run_lo = 0, run_hi = 0;  // the run copy, left once a block starts outside it
    bool left_run_copy = false;
    std::optional<std::uint32_t> skip_stop_once;  // resume(): the stop address to run past
    std::uint64_t instructions = 0, budget_limit = 0;
    // The running block: the index of its first instruction, its start and size.
    std::uint64_t block_index = 0;
    std::uint32_t block_start = 0, block_size = 0;
    Outcome stop = Outcome::none;  // why the current emulation is stopping
    Outcome outcome = Outcome::none;
    std::optional<std::uint64_t> kernel_entered_after;
    FaultInfo fault;
    std::optional<std::uint32_t> lowest_stack_store;

    explicit Machine(Options options)
        : opt(checked(std::move(options))),
          ram(filled_ram(opt)),
          uart(opt.thre_busy_reads, opt.thre_busy_at_reset, opt.console_echo,
               [this] { return reg(UC_MIPS_REG_PC); }),
          checker(ram, opt.check_coherence, [this] { halt(Outcome::check_failed); }) {
        // call() returns here; if nothing stopped the run it would spin.
        put_word(RETURN_MAGIC, mips::BRANCH_SELF);
        put_word(RETURN_MAGIC + 4, mips::NOP);

        uc_engine* opened = nullptr;
        check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &opened), "uc_open");
        engine.reset(opened);
        check(uc_ctl_set_cpu_model(uc(), UC_CPU_MIPS32_24KC), "cpu model");
        check(uc_mem_map_ptr(uc(), RAM_BASE, ram.size(), UC_PROT_ALL, ram.data()), "map RAM");
        check(uc_mmio_map(uc(), UART_BASE, UART_PAGE_SIZE, &on_uart_read, this, &on_uart_write, this),
              "map UART");
        add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), 1, 0, "block hook");
        add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(&on_intr), 1, 0, "intr hook");
        add_hook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&on_unmapped), 1, 0, "unmapped hook");
        if (opt.check_map || opt.check_coherence)
            add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_store), RAM_BASE,
                     std::uint64_t(RAM_BASE) + ram.size() - 1, "store hook");
        if (const auto& r = opt.stack_range; r && r->first < r->second)
            add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_stack_store), r->first,
                     std::uint64_t(r->second) - 1, "stack hook");
        std::set<std::uint32_t> stops(opt.stop_at.begin(), opt.stop_at.end());
        stops.insert(KERNEL_BASE);
        for (auto a : stops) add_code_hook(reinterpret_cast<void*>(&on_stop_address), a);
    }

    uc_engine* uc() const { return engine.get(); }

    bool in_ram(std::uint32_t a, std::size_t n) const { return ram_holds(ram.size(), a, n); }
    std::uint32_t word(std::uint32_t a) const { return big_endian32(&ram[a - RAM_BASE]); }
    void put_word(std::uint32_t a, std::uint32_t w) {
        std::uint8_t* p = &ram[a - RAM_BASE];
        p[0] = std::uint8_t(w >> 24), p[1] = std::uint8_t(w >> 16), p[2] = std::uint8_t(w >> 8),
        p[3] = std::uint8_t(w);
    }
    std::uint32_t reg(int id) const {
        std::uint32_t v = 0;
        uc_reg_read(uc(), id, &v);
        return v;
    }
    void set(int id, std::uint32_t v) { uc_reg_write(uc(), id, &v); }

    void halt(Outcome o) {
        if (stop == Outcome::none) stop = o;
        uc_emu_stop(uc());
    }
    // A stop from a code hook: the instruction at pc has not run.
    void halt_at(Outcome o, std::uint32_t pc) {
        instructions = block_index + (pc - block_start) / 4;
        halt(o);
    }

    // --- unicorn's callbacks ---------------------------------------------------------
    static Machine& of(void* user) { return *static_cast<Machine*>(user); }

    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        of(user).block_starts(std::uint32_t(address), size);
    }
    static void on_special(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        of(user).special_instruction(std::uint32_t(address));
    }
    static void on_stop_address(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        of(user).stop_address(std::uint32_t(address));
    }
    static void on_intr(uc_engine*, std::uint32_t intno, void* user) { of(user).exception(intno); }
    static bool on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                            void* user) {
        of(user).unmapped(type, std::uint32_t(address), unsigned(size));
        return false;
    }
    static void on_store(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
        auto& m = of(user);
        if (m.in_run) m.checker.store(std::uint32_t(address), std::uint32_t(size));
    }
    static void on_stack_store(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t,
                               void* user) {
        auto& lowest = of(user).lowest_stack_store;
        if (!lowest || std::uint32_t(address) < *lowest) lowest = std::uint32_t(address);
    }
    static std::uint64_t on_uart_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        return of(user).uart.read(std::uint32_t(offset), size);
    }
    static void on_uart_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* user) {
        auto& m = of(user);
        if (m.in_run) m.checker.store(UART_BASE + std::uint32_t(offset), size);
        m.uart.write(std::uint32_t(offset), size, std::uint32_t(value));
    }

    // --- what the callbacks do --------------------------------------------------------
    // Before a block starts: the checks, a spin, the budget, special instructions
    // not hooked yet; then the block is counted.
    void block_starts(std::uint32_t a, std::uint32_t size) {
        if (!in_run || stop != Outcome::none) return;
        if (a == RETURN_MAGIC) return halt(Outcome::returned);
        if (a < run_lo || a >= run_hi) left_run_copy = true;
        const bool kernel_entry = booting && a == KERNEL_BASE && left_run_copy && !kernel_entered_after;
        if (!checker.block(a, size, kernel_entry)) return;
        if (kernel_entry) kernel_entered_after = instructions;
        const bool mapped = in_ram(a, size);
        if (mapped && mips::is_self_branch(word(a), a)) return halt(Outcome::spin);
        const std::uint64_t n = size / 4;
        if (instructions + n > budget_limit) return halt(Outcome::budget);
        if (mapped) {
            for (std::uint32_t p = a; p < a + size; p += 4)
                if (mips::is_special(word(p)) && !trace.hooked.contains(p)) trace.unhooked.push_back(p);
            if (!trace.unhooked.empty()) {
                trace.rerun_start = a, trace.rerun_size = size;
                return halt(Outcome::none);
            }
        }
        block_index = instructions, block_start = a, block_size = size;
        instructions += n;
    }

    // A hooked special instruction is about to run: its event, and for a cache
    // operation the line's maintenance.
    void special_instruction(std::uint32_t a) {
        if (!in_run || !in_ram(a, 4)) return;
        const std::uint32_t w = word(a);  // the code may have been rewritten since it was hooked
        TraceEvent e;
        e.index = block_index + (a - block_start) / 4;
        e.pc = a;
        e.word = w;
        if (mips::is_mtc0(w)) {
            e.kind = EventKind::mtc0;
            e.reg = mips::rd(w);
            e.sel = w & 7;
            e.value = reg(UC_MIPS_REG_0 + int(mips::rt(w)));
        } else if (mips::is_cache(w)) {
            e.kind = EventKind::cache;
            e.op = mips::rt(w);
            e.address = reg(UC_MIPS_REG_0 + int(mips::rs(w))) + mips::offset16(w);
            checker.cache(e.op, e.address);
        } else if (mips::is_sync(w)) {
            e.kind = EventKind::sync;
            e.stype = mips::sa(w);
        } else if (mips::is_ehb(w)) {
            e.kind = EventKind::ehb;
        } else {
            return;
        }
        trace.events.push_back(e);
    }

    void stop_address(std::uint32_t a) {
        if (!in_run || stop != Outcome::none) return;
        if (skip_stop_once == a) {
            skip_stop_once.reset();
            return;
        }
        skip_stop_once.reset();
        if (std::find(opt.stop_at.begin(), opt.stop_at.end(), a) != opt.stop_at.end())
            return halt_at(Outcome::stop_address, a);
        if (a == KERNEL_BASE && left_run_copy && !opt.run_kernel) return halt_at(Outcome::kernel_entry, a);
    }

    // Unicorn does not deliver MIPS exceptions to a vector: every one ends the run.
    void exception(std::uint32_t intno) {
        fault.exception = int(intno);
        fault.pc = block_start;
        fault.message = std::string(mips::exception_name(int(intno))) + " (exception " +
                        std::to_string(intno) + ") in the block at " + hex32(block_start) + ".." +
                        hex32(block_start + block_size);
        stop = Outcome::none;
        halt(Outcome::fault);
    }

    void unmapped(uc_mem_type type, std::uint32_t address, unsigned size) {
        const char* what = type == UC_MEM_FETCH_UNMAPPED   ? "fetch from"
                           : type == UC_MEM_WRITE_UNMAPPED ? "write to"
                                                           : "read of";
        fault.pc = block_start;
        fault.message = std::string(what) + " unmapped address " + hex32(address) + " (" +
                        std::to_string(size) + " bytes) in the block at " + hex32(block_start);
        if (type == UC_MEM_WRITE_UNMAPPED && in_run) checker.store(address, size);
    }

    // --- running ----------------------------------------------------------------------
    void add_hook(int type, void* callback, std::uint64_t begin, std::uint64_t end, const char* what) {
        uc_hook h;
        check(uc_hook_add(uc(), &h, type, callback, this, begin, end), what);
    }

    void add_code_hook(void* callback, std::uint32_t address) {
        add_hook(UC_HOOK_CODE, callback, address, address, "uc_hook_add");
        remove_cache(uc(), address, address + 4);
    }

    void begin_run() {
        trace.events.clear();
        fault = {};
        kernel_entered_after.reset();
        instructions = 0;
        block_index = 0, block_start = 0, block_size = 0;
        skip_stop_once.reset();
        budget_limit = opt.budget;
    }

    Outcome run(std::uint32_t pc) {
        for (;;) {
            stop = Outcome::none;
            trace.unhooked.clear();
            in_run = true;
            const uc_err err = uc_emu_start(uc(), pc, NEVER_REACHED, 0, 0);
            in_run = false;
            if (!trace.unhooked.empty() && stop == Outcome::none && err == UC_ERR_OK) {
                for (auto a : trace.unhooked)
                    if (trace.hooked.insert(a).second) add_code_hook(reinterpret_cast<void*>(&on_special), a);
                remove_cache(uc(), trace.rerun_start, trace.rerun_start + trace.rerun_size);
                pc = trace.rerun_start;
                continue;
            }
            if (err != UC_ERR_OK && stop == Outcome::none) {
                stop = Outcome::fault;
                fault.uc_error = int(err);
                if (fault.message.empty()) {
                    fault.pc = reg(UC_MIPS_REG_PC);
                    fault.message = std::string(uc_strerror(err)) + " at " + hex32(fault.pc);
                } else {
                    fault.message = std::string(uc_strerror(err)) + ": " + fault.message;
                }
            } else if (stop == Outcome::none) {
                stop = Outcome::fault;
                fault.message = "emulation ended without a stop condition at " + hex32(reg(UC_MIPS_REG_PC));
            }
            outcome = stop;
            return outcome;
        }
    }

    // Runs a few instructions of board code (no tracing, no stop hooks) from start to end.
    void run_board_code(std::uint32_t start, std::uint32_t end) {
        remove_cache(uc(), start, end);
        in_run = false;
        check(uc_emu_start(uc(), start, end, 0, 0), "board code");
    }

    // The boot monitor's hand-over: its CP0 set-up, then the entry registers.
    void enter_state() {
        // The CP0 set-up runs as real mtc0s so the core applies its write masks; it
        // runs before tracing starts.
        if (opt.config_k0 || opt.status) {
            std::vector<std::uint32_t> code;
            if (opt.config_k0) {
                code.insert(code.end(), {0x401a8000u,                         // mfc0 k0, Config
                                         0x241bfff8u,                         // addiu k1, zero, -8
                                         0x035bd024u,                         // and k0, k0, k1
                                         0x375a0000u | (*opt.config_k0 & 7),  // ori k0, k0, K0
                                         0x409a8000u});                       // mtc0 k0, Config
            }
            if (opt.status) {
                code.insert(code.end(), {0x3c1a0000u | (*opt.status >> 16),     // lui k0, hi
                                         0x375a0000u | (*opt.status & 0xffff),  // ori k0, k0, lo
                                         0x409a6000u});                         // mtc0 k0, Status
            }
            code.push_back(mips::EHB);
            std::uint32_t a = MONITOR_STUB;
            for (auto w : code) put_word(a, w), a += 4;
            put_word(a, mips::BRANCH_SELF);
            put_word(a + 4, mips::NOP);
            run_board_code(MONITOR_STUB, a);
        }
        for (int i = 1; i < 32; ++i) set(UC_MIPS_REG_0 + i, 0);
        for (int i = 0; i < 4; ++i) set(UC_MIPS_REG_A0 + i, opt.args[std::size_t(i)]);
        set(UC_MIPS_REG_RA, RETURN_MAGIC);
        for (const auto& [n, value] : opt.entry_regs) set(UC_MIPS_REG_0 + int(n), value);
    }
};

Board::Board(Options options) : machine_(std::make_unique<Machine>(std::move(options))) {}

Board::~Board() = default;

const Options& Board::options() const { return machine_->opt; }

void Board::load_container(const std::string& path) {
    const ElfFile elf = read_elf_file(path);
    try {
        load_container(elf);
    } catch (const LoadError& e) {
        throw LoadError(path + ": " + e.what());
    }
}

void Board::load_container(const ElfFile& elf) {
    auto& m = *machine_;
    const std::uint32_t at = m.opt.at_link ? LINK_BASE : elf.vaddr;
    if (!m.in_ram(at, elf.segment.size()))
        throw LoadError("segment of " + std::to_string(elf.segment.size()) + " bytes at " + hex32(at) +
                        " does not fit RAM (" + hex32(RAM_BASE) + " + " + std::to_string(m.ram.size()) +
                        " bytes)");
    load_flat(at, elf.segment);
    m.entry = at + (elf.entry - elf.vaddr);
    m.image_lo = at;
    m.image_hi = at + std::uint32_t(elf.segment.size());
    m.loaded = true;
}

void Board::load_flat(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    // The stubs are written while an image is in place, so none may overlap it.
    const std::uint64_t end = std::uint64_t(address) + bytes.size();
    if (!bytes.empty() && address < BOARD_CODE_END && end > BOARD_CODE_BEGIN)
        throw LoadError(std::to_string(bytes.size()) + " bytes at " + hex32(address) +
                        " overlap the board's own code at " + hex32(BOARD_CODE_BEGIN) + ".." +
                        hex32(BOARD_CODE_END));
    write(address, bytes);
}

void Board::load_flat_file(std::uint32_t address, const std::string& path) {
    load_flat(address, read_file(path));
}

std::uint32_t Board::entry() const { return machine_->entry; }

Outcome Board::boot() {
    auto& m = *machine_;
    if (!m.loaded) throw LoadError("boot: no container loaded");
    m.enter_state();
    m.begin_run();
    // Entered at the link address, any arrival at KERNEL_BASE is the kernel's entry.
    m.run_lo = m.image_lo, m.run_hi = m.image_hi;
    m.left_run_copy = m.opt.at_link;
    m.booting = true;
    std::optional<LoaderMap> map;
    if (const auto& l = m.opt.check_map)
        map = make_loader_map(*l, read(m.image_lo + (l->payload_start - LINK_BASE), LOADER_HEADER_SIZE));
    m.checker.start(std::move(map), m.entry != LINK_BASE);
    return m.run(m.entry);
}

Outcome Board::call(std::uint32_t function, std::array<std::uint32_t, 4> args, std::uint32_t sp) {
    auto& m = *machine_;
    for (int i = 0; i < 4; ++i) m.set(UC_MIPS_REG_A0 + i, args[std::size_t(i)]);
    m.set(UC_MIPS_REG_SP, sp);
    m.set(UC_MIPS_REG_RA, RETURN_MAGIC);
    m.begin_run();
    m.booting = false;
    m.checker.start(std::nullopt, false);
    m.run_lo = m.run_hi = 0;
    m.left_run_copy = true;
    return m.run(function);
}

Outcome Board::resume() {
    auto& m = *machine_;
    const std::uint32_t at = pc();
    m.skip_stop_once = at;
    m.budget_limit = m.instructions + m.opt.budget;
    return m.run(at);
}

std::uint8_t Board::read8(std::uint32_t address) const { return read(address, 1)[0]; }

std::uint32_t Board::read32(std::uint32_t address) const {
    if (!machine_->in_ram(address, 4)) throw LoadError("read32 outside RAM at " + hex32(address));
    return machine_->word(address);
}

std::vector<std::uint8_t> Board::read(std::uint32_t address, std::size_t count) const {
    if (!machine_->in_ram(address, count)) throw LoadError("read outside RAM at " + hex32(address));
    const auto* p = machine_->ram.data() + (address - RAM_BASE);
    return {p, p + count};
}

void Board::write8(std::uint32_t address, std::uint8_t value) { write(address, std::span(&value, 1)); }

// Stores the high byte first, as the big-endian core expects.
void Board::write32(std::uint32_t address, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes{std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                                            std::uint8_t(value >> 8), std::uint8_t(value)};
    write(address, bytes);
}

void Board::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    auto& m = *machine_;
    if (!m.in_ram(address, bytes.size())) throw LoadError("write outside RAM at " + hex32(address));
    std::copy(bytes.begin(), bytes.end(), m.ram.begin() + (address - RAM_BASE));
    // Code translated from the old bytes must not run again.
    if (!bytes.empty()) remove_cache(m.uc(), address, address + bytes.size());
}

Registers Board::registers() const {
    Registers r;
    for (int i = 0; i < 32; ++i) r.gpr[std::size_t(i)] = machine_->reg(UC_MIPS_REG_0 + i);
    r.pc = machine_->reg(UC_MIPS_REG_PC);
    r.hi = machine_->reg(UC_MIPS_REG_HI);
    r.lo = machine_->reg(UC_MIPS_REG_LO);
    return r;
}

std::uint32_t Board::reg(unsigned n) const {
    if (n >= 32) throw LoadError("no general register " + std::to_string(n));
    return machine_->reg(UC_MIPS_REG_0 + int(n));
}

std::uint32_t Board::pc() const { return machine_->reg(UC_MIPS_REG_PC); }

void Board::set_reg(unsigned n, std::uint32_t value) {
    if (n == 0 || n >= 32) throw LoadError("cannot set general register " + std::to_string(n));
    machine_->set(UC_MIPS_REG_0 + int(n), value);
}

std::uint32_t Board::read_cp0(unsigned reg, unsigned sel) {
    auto& m = *machine_;
    if (reg >= 32 || sel >= 8)
        throw LoadError("no CP0 register " + std::to_string(reg) + "." + std::to_string(sel));
    uc_context* ctx = nullptr;
    check(uc_context_alloc(m.uc(), &ctx), "context");
    uc_context_save(m.uc(), ctx);
    const auto saved = read(PROBE_STUB, 8);
    m.put_word(PROBE_STUB, 0x401a0000u | (reg << 11) | sel);  // mfc0 k0, reg, sel
    m.put_word(PROBE_STUB + 4, mips::NOP);
    std::uint32_t value = 0;
    try {
        m.run_board_code(PROBE_STUB, PROBE_STUB + 4);
        value = m.reg(UC_MIPS_REG_K0);
    } catch (...) {
        uc_context_restore(m.uc(), ctx);
        uc_context_free(ctx);
        write(PROBE_STUB, saved);
        throw;
    }
    uc_context_restore(m.uc(), ctx);
    uc_context_free(ctx);
    write(PROBE_STUB, saved);
    return value;
}

std::uint32_t Board::cp0_status() { return machine_->reg(UC_MIPS_REG_CP0_STATUS); }

Outcome Board::outcome() const { return machine_->outcome; }
std::uint64_t Board::instructions() const { return machine_->instructions; }
const std::vector<TraceEvent>& Board::trace() const { return machine_->trace.events; }
const UartState& Board::uart() const { return machine_->uart.state(); }
const FaultInfo& Board::fault() const { return machine_->fault; }
std::optional<std::uint64_t> Board::kernel_entered_after() const { return machine_->kernel_entered_after; }
std::optional<std::uint32_t> Board::lowest_stack_store() const { return machine_->lowest_stack_store; }
const std::optional<LoaderMap>& Board::loader_map() const { return machine_->checker.map(); }
Phase Board::phase() const { return machine_->checker.phase(); }
const std::optional<Violation>& Board::violation() const { return machine_->checker.violation(); }
LineState Board::line_state(std::uint32_t address) const { return machine_->checker.line_state(address); }

Summary Board::summary() const {
    const auto& m = *machine_;
    Summary s;
    s.outcome = m.outcome;
    s.instructions = m.instructions;
    for (const auto& e : m.trace.events) {
        switch (e.kind) {
            case EventKind::mtc0: ++s.cp0_writes; break;
            case EventKind::cache: ++s.cache_ops[e.op]; break;
            case EventKind::sync: ++s.syncs; break;
            case EventKind::ehb: ++s.ehbs; break;
        }
    }
    s.regs = registers();
    s.cp0_status = m.reg(UC_MIPS_REG_CP0_STATUS);
    s.console_bytes = m.uart.state().console.size();
    s.uart_other = m.uart.state().other;
    s.fault = m.fault;
    s.violation = m.checker.violation();
    s.kernel_entered_after = m.kernel_entered_after;
    return s;
}

}  // namespace brevlon::board
