// Emulated AR7XXX/AR9XXX board: a big-endian MIPS32r2 core (unicorn, 24Kc model),
// RAM in KSEG0, the SoC UART's transmit side, and a boot monitor that loads an ELF
// container and enters it. Every coprocessor-0 write, cache operation, sync and ehb
// is traced in execution order, so tests can check what boot code does to the core.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "addresses.hpp"
#include "elf.hpp"
#include "loader_map.hpp"

namespace brevlon::board {

inline constexpr std::uint32_t UART_THR = 0x00u;
inline constexpr std::uint32_t UART_LSR = 0x14u;
inline constexpr std::uint32_t UART_LSR_THRE = 0x20u;
inline constexpr std::uint32_t UART_LSR_IDLE = 0x60u;  // THRE and TEMT: what an idle UART reads

// Coprocessor-0 register numbers (select 0).
inline constexpr unsigned CP0_COUNT = 9, CP0_COMPARE = 11, CP0_STATUS = 12, CP0_CAUSE = 13, CP0_CONFIG = 16,
                          CP0_WATCHLO = 18, CP0_WATCHHI = 19;

// Cache operation codes (the 5-bit op field of the `cache` instruction).
inline constexpr unsigned CACHE_HIT_INVALIDATE_I = 0x10, CACHE_HIT_WRITEBACK_INV_D = 0x15;

// How a run ended. Each outcome has its own CLI exit status (exit_status()).
enum class Outcome {
    none,          // not run yet
    kernel_entry,  // pc reached KERNEL_BASE after leaving the run copy (or any arrival, at link)
    spin,          // a block starts with a branch to itself
    budget,        // instruction budget used up
    fault,         // CPU exception or emulator error
    stop_address,  // pc reached one of Options::stop_at
    returned,      // pc reached RETURN_MAGIC (call())
    check_failed,  // the store or the coherence checker found a violation (Board::violation())
};
const char* to_string(Outcome);
// 0 kernel_entry, 10 spin, 11 budget, 12 fault, 13 stop_address, 14 returned, 15 check_failed, 2 none
int exit_status(Outcome);

// Phases of a boot as the store checker tells them apart.
enum class Phase {
    startup,    // from the entry until pc first reaches boot_kernel
    boot_flow,  // from boot_kernel until the kernel's entry
    kernel,     // after the kernel's entry (run_kernel): stores unchecked
    unchecked,  // call(), or no store checker
};
const char* to_string(Phase);

// State of one 32-byte KSEG0 line for the coherence checker.
enum class LineState : std::uint8_t {
    clean,         // as loaded, or stored, written back and invalidated (D then I)
    stale,         // stored since its last Hit_Writeback_Inv_D
    written_back,  // Hit_Writeback_Inv_D done, Hit_Invalidate_I not yet
};
const char* to_string(LineState);

enum class CheckKind { store, coherence };

// The first violation of a run; the run ends with Outcome::check_failed.
struct Violation {
    CheckKind kind = CheckKind::store;
    Phase phase = Phase::unchecked;
    std::uint32_t address = 0;  // store: its first byte; coherence: the line
    unsigned size = 0;          // store: bytes stored; coherence: 32
    std::uint32_t pc = 0;       // store: the storing instruction; coherence: start of the block entered
    LineState line = LineState::clean;  // coherence: the line's state
    bool unmapped = false;              // store: to an address with nothing mapped
    bool uart = false;                  // store: to the UART page
    std::string text() const;
};

enum class EventKind { mtc0, cache, sync, ehb };
const char* to_string(EventKind);

// One traced instruction. index = number of instructions executed before it in this run.
struct TraceEvent {
    EventKind kind{};
    std::uint64_t index = 0;
    std::uint32_t pc = 0;
    std::uint32_t word = 0;     // the instruction word as executed
    unsigned reg = 0;           // mtc0: CP0 register number
    unsigned sel = 0;           // mtc0: select
    std::uint32_t value = 0;    // mtc0: value written
    unsigned op = 0;            // cache: op field (0x15 Hit_Writeback_Inv_D, 0x10 Hit_Invalidate_I)
    std::uint32_t address = 0;  // cache: effective address (base + sign-extended offset)
    unsigned stype = 0;         // sync: stype field
};

// An access to the UART page other than a 32-bit THR store or a 32-bit LSR load.
struct UartAccess {
    std::uint32_t address = 0;
    unsigned size = 0;
    bool write = false;
    std::uint32_t value = 0;  // value stored, or value returned
    std::uint32_t pc = 0;     // pc as unicorn reports it during the access
};

struct UartState {
    std::vector<std::uint32_t> thr_words;     // every word stored to THR, in order
    std::string console;                      // bits 0-7 of each THR word
    std::vector<UartAccess> other;            // every other access to the UART page
    std::uint64_t lsr_reads = 0;              // 32-bit LSR loads
    std::uint64_t lsr_busy_reads = 0;         // of those, how many saw THRE clear
    std::uint64_t thr_stores_while_busy = 0;  // THR stores made while THRE was clear
};

struct Fill {
    enum class Kind { none, byte, random };
    Kind kind = Kind::none;
    std::uint8_t byte = 0;
    std::uint64_t seed = 0;
};

struct Options {
    std::uint32_t ram_size = DEFAULT_RAM_SIZE;
    Fill fill;                                // RAM content before loading
    std::array<std::uint32_t, 4> args{};      // a0-a3 at entry
    // Other general registers at entry, by number (1-31 but a0-a3); the rest start
    // at 0 and ra at RETURN_MAGIC. Stands in for what the boot monitor leaves in
    // s0-s7, fp, gp, k0 and k1.
    std::map<unsigned, std::uint32_t> entry_regs;
    std::optional<std::uint32_t> status;      // CP0 Status at entry (else the core's reset value)
    std::optional<unsigned> config_k0;        // Config.K0 at entry (else the core's reset value)
    bool at_link = false;                     // place the flat image at LINK_BASE and enter there
    unsigned thre_busy_reads = 0;             // LSR reads with THRE clear after each THR store
    bool thre_busy_at_reset = false;          // also before the first store
    std::uint64_t budget = 4'000'000'000ull;  // instruction budget of one run
    bool run_kernel = false;                  // do not stop at kernel_entry
    std::vector<std::uint32_t> stop_at;       // stop before executing any of these
    std::FILE* console_echo = nullptr;        // console bytes streamed here as they come
    // Watch stores into [first, second) and keep the lowest one (deepest stack use).
    // Off by default: a store hook slows every store.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> stack_range;
    // Store checker (off by default): every store of boot() must land in a region
    // that the loader's memory map gives the current phase (see loader_map.hpp).
    // The map is derived at boot() from these bounds and the payload header found
    // in RAM at the run address + (PAYLOAD_START - LINK_BASE).
    std::optional<LoaderLayout> check_map;
    // Coherence checker (off by default): a block that starts on a KSEG0 line
    // stored to after its last Hit_Writeback_Inv_D + Hit_Invalidate_I is a
    // violation. With check_map, entering the kernel also needs every line of
    // the kernel's range clean. Host writes (loading, write32) count as clean.
    bool check_coherence = false;
};

struct Registers {
    std::array<std::uint32_t, 32> gpr{};
    std::uint32_t pc = 0, hi = 0, lo = 0;
    std::uint32_t sp() const { return gpr[29]; }
    std::uint32_t ra() const { return gpr[31]; }
    std::uint32_t a(unsigned n) const { return gpr[4 + n]; }
};

struct FaultInfo {
    int exception = -1;  // unicorn interrupt number, -1 if none
    int uc_error = 0;    // uc_err of uc_emu_start, 0 if none
    std::uint32_t pc = 0;
    std::string message;
};

struct Summary {
    Outcome outcome = Outcome::none;
    std::uint64_t instructions = 0;
    std::size_t cp0_writes = 0;
    std::map<unsigned, std::size_t> cache_ops;  // op -> count
    std::size_t syncs = 0;
    std::size_t ehbs = 0;
    Registers regs;
    std::size_t console_bytes = 0;
    std::vector<UartAccess> uart_other;
    FaultInfo fault;
    std::optional<Violation> violation;
    // boot(): instructions executed before the first one of the kernel, once entered.
    std::optional<std::uint64_t> kernel_entered_after;
    std::string text() const;  // for humans
    std::string json() const;
};
// The CLI's exit status for a boot: exit_status(outcome), except that with
// run_kernel a kernel that was entered and then spins is the expected end (0).
int exit_status(const Summary&, bool run_kernel);
// Number of a general register from its name: "s0", "fp" (or "s8"), "$16" or "16".
std::optional<unsigned> register_number(const std::string& name);

class Board {
public:
    explicit Board(Options options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const Options& options() const;

    // Loading. load_container places the segment at its vaddr (at LINK_BASE with
    // Options::at_link) and sets the entry; throws LoadError on a bad container.
    void load_container(const std::string& path);
    void load_container(const ElfFile& elf);
    void load_flat(std::uint32_t address, std::span<const std::uint8_t> bytes);
    void load_flat_file(std::uint32_t address, const std::string& path);
    std::uint32_t entry() const;

    // Running. boot(): the boot monitor's jump to entry() with the entry state of
    // Options. call(): function(a0..a3) with the given sp and ra = RETURN_MAGIC.
    // resume(): go on after a stop_address (or budget) stop, with a fresh budget.
    Outcome boot();
    Outcome call(std::uint32_t function, std::array<std::uint32_t, 4> args, std::uint32_t sp);
    Outcome resume();

    // RAM (big-endian words); throw LoadError outside RAM.
    std::uint8_t read8(std::uint32_t address) const;
    std::uint32_t read32(std::uint32_t address) const;
    std::vector<std::uint8_t> read(std::uint32_t address, std::size_t count) const;
    void write8(std::uint32_t address, std::uint8_t value);
    void write32(std::uint32_t address, std::uint32_t value);
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // Core state after a stop.
    Registers registers() const;
    std::uint32_t reg(unsigned n) const;
    std::uint32_t pc() const;
    void set_reg(unsigned n, std::uint32_t value);
    // Reads a CP0 register by executing mfc0 in a scratch stub (registers and RAM restored).
    std::uint32_t read_cp0(unsigned reg, unsigned sel = 0);
    std::uint32_t cp0_status();

    // Results.
    Outcome outcome() const;
    std::uint64_t instructions() const;            // in the current run (call/boot), incl. resumes
    const std::vector<TraceEvent>& trace() const;  // since the last boot()/call()
    const UartState& uart() const;                 // since construction
    const FaultInfo& fault() const;
    // boot(): instructions executed before the kernel's first one, once entered.
    std::optional<std::uint64_t> kernel_entered_after() const;
    // Lowest address stored to inside Options::stack_range since construction, if any.
    std::optional<std::uint32_t> lowest_stack_store() const;
    // Checkers: the map derived at the last boot() (with Options::check_map), the
    // phase the run is in, the first violation, and a line's coherence state.
    const std::optional<LoaderMap>& loader_map() const;
    Phase phase() const;
    const std::optional<Violation>& violation() const;
    LineState line_state(std::uint32_t address) const;  // clean when the checker is off
    Summary summary() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace brevlon::board
