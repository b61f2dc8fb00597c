// How a run ended, and its summary for humans (text) and for programs (JSON).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checks.hpp"
#include "uart.hpp"

namespace brevlon::board {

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
    std::uint32_t cp0_status = 0;  // CP0 Status where the run stopped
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

}  // namespace brevlon::board
