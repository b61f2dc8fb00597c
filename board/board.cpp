// The board: unicorn core, RAM, UART and the tracing/stop machinery.
//
// Instruction counting: a block hook adds each translated block's size / 4 when the
// block starts, so the count includes the annulled delay slot of an untaken
// branch-likely (per-instruction hooks also fire for it). A block cut short by an
// exception is counted whole. Special instructions (mtc0, cache, sync, ehb) are found
// by scanning each block's words; the first time one is seen at an address, the run
// stops before the block, a code hook is put on that address and the block runs
// again, so every execution of it is traced.
//
// Checkers (on request): a store hook over RAM checks each store against the
// loader's memory map for the current phase and marks its lines stale; the
// traced cache operations move lines on to written-back and clean; the block
// hook checks that a block starts only on clean lines. The first violation
// stops the run with Outcome::check_failed.
#include "board.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <random>
#include <set>
#include <sstream>

namespace brevlon::board {
namespace {

constexpr std::uint32_t SPIN_WORD_MASK = 0xfc00ffffu;  // beq rs, rt, -1 (checked rs == rt below)
constexpr std::uint32_t NOP = 0;
constexpr std::uint32_t EHB = 0x000000c0u;
constexpr std::uint32_t BRANCH_SELF = 0x1000ffffu;  // b .
constexpr std::uint64_t NEVER_REACHED = 1;          // odd pc: uc_emu_start's "until"

// Drops translated code for [start, end) so changed bytes or new hooks take effect.
void remove_cache(uc_engine* uc, std::uint64_t start, std::uint64_t end) {
    uc_ctl_remove_cache(uc, start, end);
}

bool is_mtc0(std::uint32_t w) { return (w & 0xffe007f8u) == 0x40800000u; }
bool is_cache(std::uint32_t w) { return (w >> 26) == 0x2f; }
bool is_sync(std::uint32_t w) { return (w & 0xfffff83fu) == 0x0000000fu; }
bool is_ehb(std::uint32_t w) { return w == EHB; }
bool is_special(std::uint32_t w) { return is_mtc0(w) || is_cache(w) || is_sync(w) || is_ehb(w); }

// sb, sh, swl, sw, swr, sc, swc1, swc2, sdc1, sdc2.
bool is_store(std::uint32_t w) {
    switch (w >> 26) {
        case 0x28:
        case 0x29:
        case 0x2a:
        case 0x2b:
        case 0x2e:
        case 0x38:
        case 0x39:
        case 0x3a:
        case 0x3d:
        case 0x3e: return true;
        default: return false;
    }
}

// A branch that always goes to itself: beq r, r, -1 (b .) or j to its own address.
bool is_self_branch(std::uint32_t w, std::uint32_t pc) {
    if ((w & SPIN_WORD_MASK) == 0x1000ffffu && ((w >> 21) & 31) == ((w >> 16) & 31)) return true;
    if ((w >> 26) == 2) return (((pc + 4) & 0xf0000000u) | ((w & 0x03ffffffu) << 2)) == pc;
    return false;
}

const char* exception_name(int n) {
    switch (n) {
        case 8: return "interrupt";
        case 12: return "address error on load/fetch";
        case 13: return "address error on store";
        case 15: return "bus error on fetch";
        case 17: return "syscall";
        case 18: return "break";
        case 19: return "coprocessor unusable";
        case 20: return "reserved instruction";
        case 21: return "integer overflow";
        case 22: return "trap";
        case 26: return "TLB miss on load/fetch";
        case 27: return "TLB miss on store";
        case 28: return "bus error on data";
        default: return "exception";
    }
}

}  // namespace

const char* to_string(Outcome o) {
    switch (o) {
        case Outcome::none: return "none";
        case Outcome::kernel_entry: return "kernel_entry";
        case Outcome::spin: return "spin";
        case Outcome::budget: return "budget";
        case Outcome::fault: return "fault";
        case Outcome::stop_address: return "stop_address";
        case Outcome::returned: return "returned";
        case Outcome::check_failed: return "check_failed";
    }
    return "?";
}

const char* to_string(Phase p) {
    switch (p) {
        case Phase::startup: return "startup";
        case Phase::boot_flow: return "boot_flow";
        case Phase::kernel: return "kernel";
        case Phase::unchecked: return "unchecked";
    }
    return "?";
}

const char* to_string(LineState s) {
    switch (s) {
        case LineState::clean: return "clean";
        case LineState::stale: return "stale";
        case LineState::written_back: return "written_back";
    }
    return "?";
}

std::string Violation::text() const {
    if (kind == CheckKind::coherence)
        return "coherence: block at " + hex32(pc) + " runs on line " + hex32(address) + ", which is " +
               to_string(line) + ", in " + to_string(phase);
    const char* where = unmapped ? " (nothing mapped there)"
                        : uart   ? " (UART, only 32-bit THR stores allowed)"
                                 : "";
    return "store: " + std::to_string(size) + " bytes at " + hex32(address) + " by pc " + hex32(pc) +
           ", outside the memory map of " + to_string(phase) + where;
}

int exit_status(Outcome o) {
    switch (o) {
        case Outcome::kernel_entry: return 0;
        case Outcome::spin: return 10;
        case Outcome::budget: return 11;
        case Outcome::fault: return 12;
        case Outcome::stop_address: return 13;
        case Outcome::returned: return 14;
        case Outcome::check_failed: return 15;
        case Outcome::none: break;
    }
    return 2;
}

const char* to_string(EventKind k) {
    switch (k) {
        case EventKind::mtc0: return "mtc0";
        case EventKind::cache: return "cache";
        case EventKind::sync: return "sync";
        case EventKind::ehb: return "ehb";
    }
    return "?";
}

struct Board::Impl {
    Options opt;
    uc_engine* uc = nullptr;
    std::vector<std::uint8_t> ram;
    uc_hook block_hook{}, intr_hook{}, unmapped_hook{};
    std::set<std::uint32_t> traced;      // addresses with a trace hook
    std::set<std::uint32_t> stops;       // addresses with a stop hook
    std::vector<std::uint32_t> pending;  // special instructions found, not yet hooked
    std::uint32_t restart_pc = 0, restart_size = 0;

    std::uint32_t entry = KERNEL_BASE;
    std::uint32_t run_lo = 0, run_hi = 0;  // the run copy, left once a block starts outside it
    bool loaded = false;

    // State of one run.
    bool tracing = false;
    bool left_run_copy = false;
    bool stop_hooks_armed = false;  // kernel_entry/stop_at hooks act only in real runs
    std::optional<std::uint32_t> skip_stop_once;
    std::uint64_t count = 0, budget_limit = 0;
    std::uint64_t block_base = 0;
    std::uint32_t block_start = 0, block_size = 0;
    Outcome outcome = Outcome::none;
    Outcome stop = Outcome::none;
    std::optional<std::uint64_t> kernel_entered_after;
    std::vector<TraceEvent> trace;
    FaultInfo fault;
    std::uint32_t thre_busy = 0;
    UartState uart;
    std::optional<std::uint32_t> lowest_stack_store;
    uc_hook stack_hook{};

    // Checkers.
    static constexpr std::uint32_t LINE = 32;
    uc_hook store_hook{};
    unsigned block_stores = 0;  // stores made so far by the running block
    bool booting = false;       // a boot(), not a call()
    Phase phase = Phase::unchecked;
    bool relocating = false;       // entered away from LINK_BASE
    std::optional<LoaderMap> map;  // with Options::check_map, from the last boot()
    std::vector<LineState> lines;  // with Options::check_coherence, one per RAM line
    std::optional<Violation> violation;

    bool store_allowed(std::uint32_t a, std::uint32_t size) const {
        const LoaderMap& m = *map;
        if (phase == Phase::startup)
            return m.bss().contains(a, size) || (relocating && m.copy().contains(a, size));
        return m.bss().contains(a, size) || m.stack().contains(a, size) || m.workspace().contains(a, size) ||
               m.kernel().contains(a, size);
    }
    bool stores_checked() const { return map && (phase == Phase::startup || phase == Phase::boot_flow); }
    void fail(const Violation& v) {
        if (violation) return;
        violation = v;
        halt(Outcome::check_failed);
    }
    void store_violation(std::uint32_t a, unsigned size, bool unmapped, bool uart) {
        Violation v;
        v.kind = CheckKind::store;
        v.phase = phase;
        v.address = a;
        v.size = size;
        v.pc = store_pc();
        v.unmapped = unmapped;
        v.uart = uart;
        fail(v);
    }
    // Unicorn reports the block's start as pc during a store. A block is straight
    // code, so the n-th store of the running block is its n-th store instruction.
    std::uint32_t store_pc() const {
        unsigned n = block_stores;
        for (std::uint32_t p = block_start; in_ram(p, 4) && p < block_start + block_size; p += 4)
            if (is_store(word(p)) && n-- == 0) return p;
        return block_start;
    }
    LineState* line_of(std::uint32_t a) {
        return lines.empty() || !in_ram(a, 1) ? nullptr : &lines[(a - RAM_BASE) / LINE];
    }
    // Every line of [begin, end) must be clean; pc names the block entered.
    bool lines_clean(std::uint32_t begin, std::uint32_t end, std::uint32_t pc) {
        for (std::uint32_t l = begin & ~(LINE - 1); l < end && l >= (begin & ~(LINE - 1)); l += LINE) {
            const LineState* s = line_of(l);
            if (s && *s != LineState::clean) {
                Violation v;
                v.kind = CheckKind::coherence;
                v.phase = phase;
                v.address = l;
                v.size = LINE;
                v.pc = pc;
                v.line = *s;
                fail(v);
                return false;
            }
        }
        return true;
    }
    // Before a block runs: the kernel's entry ends the checked phases; boot_kernel
    // starts the boot flow; the block's lines must be clean.
    bool check_block(std::uint32_t a, std::uint32_t size) {
        if (phase == Phase::kernel) return true;
        if (!lines.empty() && !lines_clean(a, a + size, a)) return false;
        if (booting && a == KERNEL_BASE && left_run_copy) {
            if (!lines.empty() && map && !lines_clean(map->kernel().begin, map->kernel().end, a))
                return false;
            phase = Phase::kernel;
            kernel_entered_after = count;
        } else if (phase == Phase::startup && map && a == map->layout.boot_kernel) {
            phase = Phase::boot_flow;
        }
        return true;
    }

    bool in_ram(std::uint32_t a, std::size_t n) const {
        return a >= RAM_BASE && n <= ram.size() && a - RAM_BASE <= ram.size() - n;
    }
    std::uint32_t word(std::uint32_t a) const {
        const std::uint8_t* p = &ram[a - RAM_BASE];
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    void put_word(std::uint32_t a, std::uint32_t w) {
        std::uint8_t* p = &ram[a - RAM_BASE];
        p[0] = std::uint8_t(w >> 24), p[1] = std::uint8_t(w >> 16), p[2] = std::uint8_t(w >> 8),
        p[3] = std::uint8_t(w);
    }
    std::uint32_t reg(int id) const {
        std::uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void set(int id, std::uint32_t v) { uc_reg_write(uc, id, &v); }

    void halt(Outcome o) {
        if (stop == Outcome::none) stop = o;
        uc_emu_stop(uc);
    }
    // A stop from a code hook: the instruction at pc has not run.
    void halt_at(Outcome o, std::uint32_t pc) {
        count = block_base + (pc - block_start) / 4;
        halt(o);
    }

    // --- hooks -------------------------------------------------------------------
    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        auto& b = *static_cast<Impl*>(user);
        if (!b.tracing || b.stop != Outcome::none) return;
        const auto a = std::uint32_t(address);
        if (a == RETURN_MAGIC) return b.halt(Outcome::returned);
        if (a < b.run_lo || a >= b.run_hi) b.left_run_copy = true;
        if (!b.check_block(a, size)) return;
        const bool mapped = b.in_ram(a, size);
        if (mapped && is_self_branch(b.word(a), a)) return b.halt(Outcome::spin);
        const std::uint64_t n = size / 4;
        if (b.count + n > b.budget_limit) return b.halt(Outcome::budget);
        if (mapped) {
            for (std::uint32_t p = a; p < a + size; p += 4)
                if (is_special(b.word(p)) && !b.traced.contains(p)) b.pending.push_back(p);
            if (!b.pending.empty()) {
                b.restart_pc = a, b.restart_size = size;
                return b.halt(Outcome::none);
            }
        }
        b.block_base = b.count, b.block_start = a, b.block_size = size;
        b.block_stores = 0;
        b.count += n;
    }

    static void on_special(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        auto& b = *static_cast<Impl*>(user);
        if (!b.tracing) return;
        const auto a = std::uint32_t(address);
        if (!b.in_ram(a, 4)) return;
        const std::uint32_t w = b.word(a);  // the code may have been rewritten since it was hooked
        TraceEvent e;
        e.index = b.block_base + (a - b.block_start) / 4;
        e.pc = a;
        e.word = w;
        if (is_mtc0(w)) {
            e.kind = EventKind::mtc0;
            e.reg = (w >> 11) & 31;
            e.sel = w & 7;
            e.value = b.reg(UC_MIPS_REG_0 + int((w >> 16) & 31));
        } else if (is_cache(w)) {
            e.kind = EventKind::cache;
            e.op = (w >> 16) & 31;
            e.address = b.reg(UC_MIPS_REG_0 + int((w >> 21) & 31)) +
                        std::uint32_t(std::int32_t(std::int16_t(w & 0xffff)));
            if (LineState* s = b.line_of(e.address)) {
                if (e.op == CACHE_HIT_WRITEBACK_INV_D && *s == LineState::stale)
                    *s = LineState::written_back;
                else if (e.op == CACHE_HIT_INVALIDATE_I && *s == LineState::written_back)
                    *s = LineState::clean;
            }
        } else if (is_sync(w)) {
            e.kind = EventKind::sync;
            e.stype = (w >> 6) & 31;
        } else if (is_ehb(w)) {
            e.kind = EventKind::ehb;
        } else {
            return;
        }
        b.trace.push_back(e);
    }

    static void on_stop_address(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        auto& b = *static_cast<Impl*>(user);
        if (!b.tracing || !b.stop_hooks_armed || b.stop != Outcome::none) return;
        const auto a = std::uint32_t(address);
        if (b.skip_stop_once == a) {
            b.skip_stop_once.reset();
            return;
        }
        b.skip_stop_once.reset();
        if (std::find(b.opt.stop_at.begin(), b.opt.stop_at.end(), a) != b.opt.stop_at.end())
            return b.halt_at(Outcome::stop_address, a);
        if (a == KERNEL_BASE && b.left_run_copy && !b.opt.run_kernel)
            return b.halt_at(Outcome::kernel_entry, a);
    }

    static void on_intr(uc_engine*, std::uint32_t intno, void* user) {
        auto& b = *static_cast<Impl*>(user);
        // Unicorn does not deliver MIPS exceptions to a vector: every one ends the run.
        b.fault.exception = int(intno);
        b.fault.pc = b.block_start;
        b.fault.message = std::string(exception_name(int(intno))) + " (exception " + std::to_string(intno) +
                          ") in the block at " + hex32(b.block_start) + ".." +
                          hex32(b.block_start + b.block_size);
        b.stop = Outcome::none;
        b.halt(Outcome::fault);
    }

    static bool on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                            void* user) {
        auto& b = *static_cast<Impl*>(user);
        const char* what = type == UC_MEM_FETCH_UNMAPPED   ? "fetch from"
                           : type == UC_MEM_WRITE_UNMAPPED ? "write to"
                                                           : "read of";
        b.fault.pc = b.block_start;
        b.fault.message = std::string(what) + " unmapped address " + hex32(std::uint32_t(address)) + " (" +
                          std::to_string(size) + " bytes) in the block at " + hex32(b.block_start);
        if (type == UC_MEM_WRITE_UNMAPPED && b.tracing && b.stores_checked())
            b.store_violation(std::uint32_t(address), unsigned(size), true, false);
        return false;
    }

    static void on_stack_store(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t,
                               void* user) {
        auto& b = *static_cast<Impl*>(user);
        const auto a = std::uint32_t(address);
        if (!b.lowest_stack_store || a < *b.lowest_stack_store) b.lowest_stack_store = a;
    }

    static void on_store(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
        auto& b = *static_cast<Impl*>(user);
        if (!b.tracing) return;
        const auto a = std::uint32_t(address);
        if (!b.lines.empty()) {
            for (std::uint32_t l = a & ~(LINE - 1); l < a + std::uint32_t(size); l += LINE)
                if (LineState* s = b.line_of(l)) *s = LineState::stale;
        }
        if (b.stores_checked() && !b.store_allowed(a, std::uint32_t(size)))
            b.store_violation(a, unsigned(size), false, false);
        ++b.block_stores;
    }

    static std::uint64_t on_uart_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* user) {
        auto& b = *static_cast<Impl*>(user);
        if (offset == UART_LSR && size == 4) {
            ++b.uart.lsr_reads;
            if (b.thre_busy > 0) {
                --b.thre_busy;
                ++b.uart.lsr_busy_reads;
                return 0;
            }
            return UART_LSR_IDLE;
        }
        std::uint32_t pc = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
        b.uart.other.push_back({UART_BASE + std::uint32_t(offset), size, false, 0, pc});
        return 0;
    }

    static void on_uart_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* user) {
        auto& b = *static_cast<Impl*>(user);
        const auto v = std::uint32_t(value);
        const bool thr_word = offset == UART_THR && size == 4;
        if (b.tracing && b.stores_checked() && (b.phase == Phase::startup || !thr_word))
            b.store_violation(UART_BASE + std::uint32_t(offset), size, false, true);
        ++b.block_stores;
        if (thr_word) {
            if (b.thre_busy > 0) ++b.uart.thr_stores_while_busy;
            b.uart.thr_words.push_back(v);
            b.uart.console.push_back(char(v & 0xff));
            if (b.opt.console_echo) {
                std::fputc(int(v & 0xff), b.opt.console_echo);
                std::fflush(b.opt.console_echo);
            }
            b.thre_busy = b.opt.thre_busy_reads;
            return;
        }
        std::uint32_t pc = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
        b.uart.other.push_back({UART_BASE + std::uint32_t(offset), size, true, v, pc});
    }

    // --- running -----------------------------------------------------------------
    void check(uc_err err, const char* what) const {
        if (err != UC_ERR_OK) throw LoadError(std::string(what) + ": " + uc_strerror(err));
    }

    void add_code_hook(void* callback, std::uint32_t address) {
        uc_hook h;
        check(uc_hook_add(uc, &h, UC_HOOK_CODE, callback, this, address, address), "uc_hook_add");
        remove_cache(uc, address, address + 4);
    }

    void begin_run() {
        trace.clear();
        fault = {};
        kernel_entered_after.reset();
        count = 0;
        block_base = 0, block_start = 0, block_size = 0;
        skip_stop_once.reset();
        budget_limit = opt.budget;
        violation.reset();
        std::fill(lines.begin(), lines.end(), LineState::clean);
    }

    Outcome run(std::uint32_t pc) {
        for (;;) {
            stop = Outcome::none;
            pending.clear();
            tracing = true;
            stop_hooks_armed = true;
            const uc_err err = uc_emu_start(uc, pc, NEVER_REACHED, 0, 0);
            tracing = false;
            stop_hooks_armed = false;
            if (!pending.empty() && stop == Outcome::none && err == UC_ERR_OK) {
                for (auto a : pending)
                    if (traced.insert(a).second) add_code_hook(reinterpret_cast<void*>(&on_special), a);
                remove_cache(uc, restart_pc, restart_pc + restart_size);
                pc = restart_pc;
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
        remove_cache(uc, start, end);
        tracing = false;
        stop_hooks_armed = false;
        const uc_err err = uc_emu_start(uc, start, end, 0, 0);
        check(err, "board code");
    }

    void enter_state() {
        // The boot monitor's CP0 set-up runs as real mtc0s so the core applies its
        // write masks; it runs before tracing starts.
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
            code.push_back(EHB);
            std::uint32_t a = MONITOR_STUB;
            for (auto w : code) put_word(a, w), a += 4;
            put_word(a, BRANCH_SELF);
            put_word(a + 4, NOP);
            run_board_code(MONITOR_STUB, a);
        }
        for (int i = 1; i < 32; ++i) set(UC_MIPS_REG_0 + i, 0);
        for (int i = 0; i < 4; ++i) set(UC_MIPS_REG_A0 + i, opt.args[std::size_t(i)]);
        set(UC_MIPS_REG_RA, RETURN_MAGIC);
        for (const auto& [n, value] : opt.entry_regs) set(UC_MIPS_REG_0 + int(n), value);
    }
};

Board::Board(Options options) : impl_(std::make_unique<Impl>()) {
    auto& b = *impl_;
    b.opt = std::move(options);
    if (b.opt.ram_size == 0 || b.opt.ram_size % 0x1000 != 0 || b.opt.ram_size > 0x20000000u)
        throw LoadError("RAM size must be a non-zero multiple of 4 KiB up to 512 MiB");
    for (const auto& [n, value] : b.opt.entry_regs)
        if (n == 0 || n >= 32 || (n >= 4 && n <= 7))
            throw LoadError("entry register " + std::to_string(n) + ": only 1-31 but a0-a3 (set those as args)");
    b.ram.assign(b.opt.ram_size, 0);
    if (b.opt.fill.kind == Fill::Kind::byte) {
        std::fill(b.ram.begin(), b.ram.end(), b.opt.fill.byte);
    } else if (b.opt.fill.kind == Fill::Kind::random) {
        // Eight bytes per draw of a splitmix64 sequence, the low byte first (RAM
        // sizes are multiples of 4 KiB); fast enough to fill every board of a sweep.
        std::uint64_t state = b.opt.fill.seed;
        for (std::size_t i = 0; i < b.ram.size(); i += 8) {
            std::uint64_t r = (state += 0x9e3779b97f4a7c15ull);
            r = (r ^ (r >> 30)) * 0xbf58476d1ce4e5b9ull;
            r = (r ^ (r >> 27)) * 0x94d049bb133111ebull;
            r ^= r >> 31;
            const std::array<std::uint8_t, 8> bytes{
                std::uint8_t(r),       std::uint8_t(r >> 8),  std::uint8_t(r >> 16), std::uint8_t(r >> 24),
                std::uint8_t(r >> 32), std::uint8_t(r >> 40), std::uint8_t(r >> 48), std::uint8_t(r >> 56)};
            std::copy(bytes.begin(), bytes.end(), b.ram.begin() + std::ptrdiff_t(i));
        }
    }
    // call() returns here; if nothing stopped the run it would spin.
    b.put_word(RETURN_MAGIC, BRANCH_SELF);
    b.put_word(RETURN_MAGIC + 4, NOP);

    b.check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &b.uc), "uc_open");
    b.check(uc_ctl_set_cpu_model(b.uc, UC_CPU_MIPS32_24KC), "cpu model");
    b.check(uc_mem_map_ptr(b.uc, RAM_BASE, b.ram.size(), UC_PROT_ALL, b.ram.data()), "map RAM");
    b.check(uc_mmio_map(b.uc, UART_BASE, UART_PAGE_SIZE, &Impl::on_uart_read, &b, &Impl::on_uart_write, &b),
            "map UART");
    b.check(
        uc_hook_add(b.uc, &b.block_hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), &b, 1, 0),
        "block hook");
    b.check(uc_hook_add(b.uc, &b.intr_hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_intr), &b, 1, 0),
            "intr hook");
    b.check(uc_hook_add(b.uc, &b.unmapped_hook, UC_HOOK_MEM_UNMAPPED,
                        reinterpret_cast<void*>(&Impl::on_unmapped), &b, 1, 0),
            "unmapped hook");
    if (b.opt.check_coherence) b.lines.assign(b.ram.size() / Impl::LINE, LineState::clean);
    if (b.opt.check_map || b.opt.check_coherence)
        b.check(uc_hook_add(b.uc, &b.store_hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_store),
                            &b, std::uint64_t(RAM_BASE), std::uint64_t(RAM_BASE) + b.ram.size() - 1),
                "store hook");
    if (const auto& r = b.opt.stack_range; r && r->first < r->second)
        b.check(uc_hook_add(b.uc, &b.stack_hook, UC_HOOK_MEM_WRITE,
                            reinterpret_cast<void*>(&Impl::on_stack_store), &b, std::uint64_t(r->first),
                            std::uint64_t(r->second) - 1),
                "stack hook");
    std::set<std::uint32_t> stops(b.opt.stop_at.begin(), b.opt.stop_at.end());
    stops.insert(KERNEL_BASE);
    for (auto a : stops) b.add_code_hook(reinterpret_cast<void*>(&Impl::on_stop_address), a);
    b.stops = stops;
    b.thre_busy = b.opt.thre_busy_at_reset ? b.opt.thre_busy_reads : 0;
}

Board::~Board() {
    if (impl_->uc) uc_close(impl_->uc);
}

const Options& Board::options() const { return impl_->opt; }

void Board::load_container(const std::string& path) { load_container(read_elf_file(path)); }

void Board::load_container(const ElfFile& elf) {
    auto& b = *impl_;
    const std::uint32_t at = b.opt.at_link ? LINK_BASE : elf.vaddr;
    if (!b.in_ram(at, elf.segment.size()))
        throw LoadError("segment of " + std::to_string(elf.segment.size()) + " bytes at " + hex32(at) +
                        " does not fit RAM (" + hex32(RAM_BASE) + " + " + std::to_string(b.ram.size()) +
                        " bytes)");
    load_flat(at, elf.segment);
    b.entry = at + (elf.entry - elf.vaddr);
    b.run_lo = at;
    b.run_hi = at + std::uint32_t(elf.segment.size());
    b.loaded = true;
}

void Board::load_flat(std::uint32_t address, std::span<const std::uint8_t> bytes) { write(address, bytes); }

void Board::load_flat_file(std::uint32_t address, const std::string& path) {
    load_flat(address, read_file(path));
}

std::uint32_t Board::entry() const { return impl_->entry; }

Outcome Board::boot() {
    auto& b = *impl_;
    if (!b.loaded) throw LoadError("boot: no container loaded");
    b.enter_state();
    b.begin_run();
    // Entered at the link address, any arrival at KERNEL_BASE is the kernel's entry.
    b.left_run_copy = b.opt.at_link;
    b.booting = true;
    b.relocating = b.entry != LINK_BASE;
    b.map.reset();
    b.phase = Phase::unchecked;
    if (b.opt.check_map) {
        const LoaderLayout& l = *b.opt.check_map;
        b.map = make_loader_map(l, read(b.run_lo + (l.payload_start - LINK_BASE), LOADER_HEADER_SIZE));
        b.phase = Phase::startup;
    }
    return b.run(b.entry);
}

Outcome Board::call(std::uint32_t function, std::array<std::uint32_t, 4> args, std::uint32_t sp) {
    auto& b = *impl_;
    for (int i = 0; i < 4; ++i) b.set(UC_MIPS_REG_A0 + i, args[std::size_t(i)]);
    b.set(UC_MIPS_REG_SP, sp);
    b.set(UC_MIPS_REG_RA, RETURN_MAGIC);
    b.begin_run();
    b.booting = false;
    b.map.reset();
    b.phase = Phase::unchecked;
    b.run_lo = b.run_hi = 0;
    b.left_run_copy = true;
    return b.run(function);
}

Outcome Board::resume() {
    auto& b = *impl_;
    const std::uint32_t at = pc();
    b.skip_stop_once = at;
    b.budget_limit = b.count + b.opt.budget;
    return b.run(at);
}

std::uint8_t Board::read8(std::uint32_t address) const { return read(address, 1)[0]; }

std::uint32_t Board::read32(std::uint32_t address) const {
    if (!impl_->in_ram(address, 4)) throw LoadError("read32 outside RAM at " + hex32(address));
    return impl_->word(address);
}

std::vector<std::uint8_t> Board::read(std::uint32_t address, std::size_t count) const {
    if (!impl_->in_ram(address, count)) throw LoadError("read outside RAM at " + hex32(address));
    const auto* p = impl_->ram.data() + (address - RAM_BASE);
    return {p, p + count};
}

void Board::write8(std::uint32_t address, std::uint8_t value) { write(address, std::span(&value, 1)); }

void Board::write32(std::uint32_t address, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes{std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                                            std::uint8_t(value >> 8), std::uint8_t(value)};
    write(address, bytes);
}

void Board::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    auto& b = *impl_;
    if (!b.in_ram(address, bytes.size())) throw LoadError("write outside RAM at " + hex32(address));
    std::copy(bytes.begin(), bytes.end(), b.ram.begin() + (address - RAM_BASE));
    // Code translated from the old bytes must not run again.
    if (!bytes.empty()) remove_cache(b.uc, address, address + bytes.size());
}

Registers Board::registers() const {
    Registers r;
    for (int i = 0; i < 32; ++i) r.gpr[std::size_t(i)] = impl_->reg(UC_MIPS_REG_0 + i);
    r.pc = impl_->reg(UC_MIPS_REG_PC);
    r.hi = impl_->reg(UC_MIPS_REG_HI);
    r.lo = impl_->reg(UC_MIPS_REG_LO);
    return r;
}

std::uint32_t Board::reg(unsigned n) const {
    if (n >= 32) throw LoadError("no general register " + std::to_string(n));
    return impl_->reg(UC_MIPS_REG_0 + int(n));
}

std::uint32_t Board::pc() const { return impl_->reg(UC_MIPS_REG_PC); }

void Board::set_reg(unsigned n, std::uint32_t value) {
    if (n == 0 || n >= 32) throw LoadError("cannot set general register " + std::to_string(n));
    impl_->set(UC_MIPS_REG_0 + int(n), value);
}

std::uint32_t Board::read_cp0(unsigned reg, unsigned sel) {
    auto& b = *impl_;
    if (reg >= 32 || sel >= 8)
        throw LoadError("no CP0 register " + std::to_string(reg) + "." + std::to_string(sel));
    uc_context* ctx = nullptr;
    b.check(uc_context_alloc(b.uc, &ctx), "context");
    uc_context_save(b.uc, ctx);
    const auto saved = read(PROBE_STUB, 8);
    b.put_word(PROBE_STUB, 0x401a0000u | (reg << 11) | sel);  // mfc0 k0, reg, sel
    b.put_word(PROBE_STUB + 4, NOP);
    std::uint32_t value = 0;
    try {
        b.run_board_code(PROBE_STUB, PROBE_STUB + 4);
        value = b.reg(UC_MIPS_REG_K0);
    } catch (...) {
        uc_context_restore(b.uc, ctx);
        uc_context_free(ctx);
        write(PROBE_STUB, saved);
        throw;
    }
    uc_context_restore(b.uc, ctx);
    uc_context_free(ctx);
    write(PROBE_STUB, saved);
    return value;
}

std::uint32_t Board::cp0_status() { return impl_->reg(UC_MIPS_REG_CP0_STATUS); }

Outcome Board::outcome() const { return impl_->outcome; }
std::uint64_t Board::instructions() const { return impl_->count; }
const std::vector<TraceEvent>& Board::trace() const { return impl_->trace; }
const UartState& Board::uart() const { return impl_->uart; }
const FaultInfo& Board::fault() const { return impl_->fault; }
std::optional<std::uint64_t> Board::kernel_entered_after() const { return impl_->kernel_entered_after; }
std::optional<std::uint32_t> Board::lowest_stack_store() const { return impl_->lowest_stack_store; }
const std::optional<LoaderMap>& Board::loader_map() const { return impl_->map; }
Phase Board::phase() const { return impl_->phase; }
const std::optional<Violation>& Board::violation() const { return impl_->violation; }
LineState Board::line_state(std::uint32_t address) const {
    const auto& b = *impl_;
    return b.lines.empty() || !b.in_ram(address, 1) ? LineState::clean
                                                    : b.lines[(address - RAM_BASE) / Impl::LINE];
}

Summary Board::summary() const {
    Summary s;
    s.outcome = impl_->outcome;
    s.instructions = impl_->count;
    for (const auto& e : impl_->trace) {
        switch (e.kind) {
            case EventKind::mtc0: ++s.cp0_writes; break;
            case EventKind::cache: ++s.cache_ops[e.op]; break;
            case EventKind::sync: ++s.syncs; break;
            case EventKind::ehb: ++s.ehbs; break;
        }
    }
    s.regs = registers();
    s.console_bytes = impl_->uart.console.size();
    s.uart_other = impl_->uart.other;
    s.fault = impl_->fault;
    s.violation = impl_->violation;
    s.kernel_entered_after = impl_->kernel_entered_after;
    return s;
}

int exit_status(const Summary& s, bool run_kernel) {
    if (run_kernel && s.outcome == Outcome::spin && s.kernel_entered_after) return 0;
    return exit_status(s.outcome);
}

namespace {
constexpr const char* REG_NAMES[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

}  // namespace

std::optional<unsigned> register_number(const std::string& name) {
    if (name == "s8") return 30;
    for (unsigned i = 0; i < 32; ++i)
        if (name == REG_NAMES[i]) return i;
    const std::string digits = name.starts_with("$") ? name.substr(1) : name;
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned n = unsigned(std::stoul(digits));
    return n < 32 ? std::optional<unsigned>(n) : std::nullopt;
}

namespace {
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += char(c);
    }
    return out + "\"";
}
}  // namespace

std::string Summary::text() const {
    std::ostringstream o;
    o << "outcome: " << to_string(outcome) << "\n";
    if (kernel_entered_after)
        o << "kernel: entered at " << hex32(KERNEL_BASE) << " after " << *kernel_entered_after
          << " instructions; the run stopped at pc " << hex32(regs.pc) << " (" << to_string(outcome) << ")\n";
    if (outcome == Outcome::fault) o << "fault: " << fault.message << "\n";
    if (violation) o << "violation: " << violation->text() << "\n";
    o << "instructions: " << instructions << "\n";
    o << "cp0 writes: " << cp0_writes << "\n";
    o << "cache ops:";
    if (cache_ops.empty()) o << " none";
    for (const auto& [op, n] : cache_ops) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " 0x%02x x %zu", op, n);
        o << buf;
    }
    o << "\nsyncs: " << syncs << ", ehbs: " << ehbs << "\n";
    o << "console bytes: " << console_bytes << "\n";
    o << "pc " << hex32(regs.pc) << "  hi " << hex32(regs.hi) << "  lo " << hex32(regs.lo) << "\n";
    for (int i = 0; i < 32; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%-4s %s%s", REG_NAMES[i], hex32(regs.gpr[std::size_t(i)]).c_str(),
                      i % 4 == 3 ? "\n" : "  ");
        o << buf;
    }
    o << "uart other accesses: " << uart_other.size() << "\n";
    for (const auto& a : uart_other)
        o << "  " << (a.write ? "write " : "read  ") << hex32(a.address) << " size " << a.size << " value "
          << hex32(a.value) << " pc " << hex32(a.pc) << "\n";
    return o.str();
}

std::string Summary::json() const {
    std::ostringstream o;
    o << "{\"outcome\":\"" << to_string(outcome) << "\",\"instructions\":" << instructions
      << ",\"cp0_writes\":" << cp0_writes << ",\"cache_ops\":{";
    bool first = true;
    for (const auto& [op, n] : cache_ops) {
        o << (first ? "" : ",") << "\"" << op << "\":" << n;
        first = false;
    }
    o << "},\"kernel_entered_after\":";
    if (kernel_entered_after)
        o << *kernel_entered_after;
    else
        o << "null";
    o << ",\"syncs\":" << syncs << ",\"ehbs\":" << ehbs << ",\"console_bytes\":" << console_bytes;
    o << ",\"registers\":{\"pc\":" << regs.pc << ",\"hi\":" << regs.hi << ",\"lo\":" << regs.lo;
    for (int i = 0; i < 32; ++i) o << ",\"" << REG_NAMES[i] << "\":" << regs.gpr[std::size_t(i)];
    o << "},\"uart_other\":[";
    for (std::size_t i = 0; i < uart_other.size(); ++i) {
        const auto& a = uart_other[i];
        o << (i ? "," : "") << "{\"address\":" << a.address << ",\"size\":" << a.size
          << ",\"write\":" << (a.write ? "true" : "false") << ",\"value\":" << a.value << ",\"pc\":" << a.pc
          << "}";
    }
    o << "],\"fault\":" << (outcome == Outcome::fault ? json_string(fault.message) : "null");
    o << ",\"violation\":";
    if (violation) {
        const Violation& v = *violation;
        o << "{\"kind\":\"" << (v.kind == CheckKind::store ? "store" : "coherence") << "\",\"phase\":\""
          << to_string(v.phase) << "\",\"address\":" << v.address << ",\"size\":" << v.size
          << ",\"pc\":" << v.pc << ",\"line\":\"" << to_string(v.line)
          << "\",\"text\":" << json_string(v.text()) << "}";
    } else {
        o << "null";
    }
    o << "}\n";
    return o.str();
}

}  // namespace brevlon::board
