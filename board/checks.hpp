// The board's two checks of a run, apart from the emulator that feeds them.
//
// Store check (with a loader map): every store must land in a region that the map
// gives the current phase. Coherence check: a block may start only on KSEG0 lines
// that are clean, i.e. not stored to since their last Hit_Writeback_Inv_D followed
// by Hit_Invalidate_I; entering the kernel with a map also needs every line of the
// kernel's range clean. The first violation is kept and reported once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "loader_map.hpp"

namespace brevlon::board {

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

class Checker {
public:
    static constexpr std::uint32_t LINE = 32;

    // ram: the board's RAM at RAM_BASE, read to find the storing instruction;
    // coherence: keep line states; first_violation: called when the first
    // violation of a run is found (the owner stops the run).
    Checker(std::span<const std::uint8_t> ram, bool coherence, std::function<void()> first_violation);

    // A new run: every line clean, no violation. With a map the stores are checked
    // from start-up on; relocating: entered away from LINK_BASE, so that start-up
    // may write the copy. Without a map the phase is unchecked.
    void start(std::optional<LoaderMap> map, bool relocating);

    // Events, in the order the code makes them.
    // A block of size bytes is about to start at address; kernel_entry: it is the
    // kernel's first. False when it may not run (a violation).
    bool block(std::uint32_t address, std::uint32_t size, bool kernel_entry);
    // The running block stores size bytes at address (RAM, the UART page or unmapped).
    void store(std::uint32_t address, std::uint32_t size);
    // A cache instruction with this op field on the line of address.
    void cache(unsigned op, std::uint32_t address);

    Phase phase() const { return phase_; }
    const std::optional<LoaderMap>& map() const { return map_; }
    const std::optional<Violation>& violation() const { return violation_; }
    LineState line_state(std::uint32_t address) const;  // clean without the coherence check

private:
    bool in_ram(std::uint32_t address, std::size_t size) const;
    LineState* line_of(std::uint32_t address);
    bool stores_checked() const;
    bool store_allowed(std::uint32_t address, std::uint32_t size) const;
    std::uint32_t store_pc() const;
    bool lines_clean(std::uint32_t begin, std::uint32_t end, std::uint32_t pc);
    void fail(const Violation& v);

    std::span<const std::uint8_t> ram_;
    std::function<void()> first_violation_;
    std::vector<LineState> lines_;  // one per RAM line, with the coherence check
    std::optional<LoaderMap> map_;
    bool relocating_ = false;
    Phase phase_ = Phase::unchecked;
    std::optional<Violation> violation_;
    // The running block, and the stores it has made so far.
    std::uint32_t block_start_ = 0, block_size_ = 0;
    unsigned block_stores_ = 0;
};

}  // namespace brevlon::board
