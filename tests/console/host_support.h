// Host stand-ins for what the console meets on the SoC: a way back from the
// formatter's fatal spin, memory with 32-bit addresses for "%s" words, and a
// scripted UART (all in host_support.cpp, which also replaces the console's
// device accessors and halt()).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "console_cases.h"

namespace brevlon::console_host {

// Where console::halt() jumps back to; null outside halts().
extern std::jmp_buf* halt_return;

// Runs body; true when it ended in the console's fatal spin instead of returning.
template <typename Body>
bool halts(Body&& body) {
    std::jmp_buf here;
    halt_return = &here;
    if (setjmp(here) != 0) {
        halt_return = nullptr;
        return true;
    }
    body();
    halt_return = nullptr;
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
