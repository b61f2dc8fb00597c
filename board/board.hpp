// Emulated AR7XXX/AR9XXX board: a big-endian MIPS32r2 core (unicorn, 24Kc model),
// RAM in KSEG0, the SoC UART's transmit side, and a boot monitor that loads an ELF
// container and enters it. Every coprocessor-0 write, cache operation, sync and ehb
// is traced in execution order, so tests can check what boot code does to the core.
//
// The parts, each in its own header: addresses.hpp (where things are), elf.hpp
// (reading the input files), mips.hpp (instruction words, register names),
// uart.hpp (the UART model), checks.hpp (store and coherence checks),
// loader_map.hpp (the loader's memory map), summary.hpp (outcomes and summaries).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "addresses.hpp"
#include "checks.hpp"
#include "elf.hpp"
#include "loader_map.hpp"
#include "mips.hpp"
#include "summary.hpp"
#include "uart.hpp"

namespace brevlon::board {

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

struct Fill {
    enum class Kind { none, byte, random };
    Kind kind = Kind::none;
    std::uint8_t byte = 0;
    std::uint64_t seed = 0;
};

struct Options {
    std::uint32_t ram_size = DEFAULT_RAM_SIZE;
    Fill fill;                            // RAM content before loading
    std::array<std::uint32_t, 4> args{};  // a0-a3 at entry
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

private:
    struct Machine;  // the emulator behind the board (board.cpp)
    std::unique_ptr<Machine> machine_;
};

}  // namespace brevlon::board
