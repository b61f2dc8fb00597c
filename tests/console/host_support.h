// Host stand-ins for what the console meets on the SoC: a way out of the
// formatter's fatal spin, memory with 32-bit addresses for "%s" words, and a
// scripted UART (all in host_support.cpp, which also replaces the console's
// device accessors and halt()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console_cases.h"

namespace brevlon::console_host {

// What console::halt() throws inside halts(): the stack unwinds back to it, so
// the host code in between (console_printf's words) is destroyed as it should.
struct Halted {};

// Whether console::halt() throws Halted; else it aborts. Set only by halts().
extern bool halt_throws;

// Runs body; true when it ended in the console's fatal spin instead of returning.
template <typename Body>
bool halts(Body&& body) {
    struct Armed {
        Armed() { halt_throws = true; }
        ~Armed() { halt_throws = false; }
    } armed;
    try {
        body();
    } catch (const Halted&) {
        return true;
    }
    return false;
}

// A NUL-terminated copy of text at an address below 4 GiB, valid until the next reset.
const char* low_copy(const std::string& text);
void reset_low_memory();

// The argument words of a case, placing its strings in low memory.
std::vector<std::uint32_t> argument_words(const std::vector<console_cases::Arg>& args);

// The UART as the mock sees it.
struct UartAccess {
    bool store;  // a store to THR, else a load of LSR
    std::uint32_t offset;
    std::uint32_t value;  // the word stored or returned
    bool operator==(const UartAccess&) const = default;
};

struct UartMock {
    std::vector<std::uint32_t> lsr_script;  // values of the next LSR loads; then idle (0x60)
    std::size_t script_position = 0;
    std::vector<UartAccess> accesses;  // every access, in order
    std::vector<std::uint32_t> thr_words() const;
    std::string line() const;  // bits 0-7 of each THR word
    void reset(std::vector<std::uint32_t> script = {});
};
UartMock& uart_mock();

}  // namespace brevlon::console_host
