/*
 * Stands in for the console's UART registers and fatal stop on the host, and supplies string
 * arguments whose addresses fit a 32-bit word. Register reads and writes go to one shared mock
 * that logs them in order, and the transmitted line is derived from that log. The mock and the
 * string arena keep their state between tests, so a test resets what it uses first.
 */
#include "host_support.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "console/console_internal.h"
#include "console/uart.h"

namespace brevlon::console_host {

bool halt_throws = false;

namespace {

constexpr std::size_t LOW_ARENA_SIZE = 1 << 20;
char* low_arena = nullptr;
std::size_t low_used = 0;

}  // namespace

const char* low_copy(const std::string& text) {
    if (low_arena == nullptr) {
        // MAP_32BIT keeps the arena's addresses low enough for argument_words to narrow them to 32
        // bits without loss.
        void* arena = mmap(nullptr, LOW_ARENA_SIZE, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (arena == MAP_FAILED) throw std::runtime_error("no memory below 4 GiB for string arguments");
        low_arena = static_cast<char*>(arena);
    }
    // The extra byte is the terminating NUL, which the copy below includes.
    if (low_used + text.size() + 1 > LOW_ARENA_SIZE) throw std::runtime_error("low memory arena exhausted");
    char* copy = low_arena + low_used;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    low_used += text.size() + 1;
    return copy;
}

// Keeps the mapping but lets later copies overwrite earlier strings, so pointers from before the
// reset must not be used again.
void reset_low_memory() { low_used = 0; }

std::vector<std::uint32_t> argument_words(const std::vector<console_cases::Arg>& args) {
    std::vector<std::uint32_t> words;
    for (const auto& arg : args) {
        // A null text marks a plain number; otherwise the word is the address of a fresh low copy.
        words.push_back(arg.text == nullptr ? arg.word
                                            : static_cast<std::uint32_t>(
                                                  reinterpret_cast<std::uintptr_t>(low_copy(arg.text))));
    }
    return words;
}

std::vector<std::uint32_t> UartMock::thr_words() const {
    std::vector<std::uint32_t> words;
    for (const auto& access : accesses)
        if (access.store) words.push_back(access.value);
    return words;
}

std::string UartMock::line() const {
    std::string bytes;
    for (std::uint32_t word : thr_words()) bytes += static_cast<char>(word & 0xff);
    return bytes;
}

void UartMock::reset(std::vector<std::uint32_t> script) {
    lsr_script = std::move(script);
    script_position = 0;
    accesses.clear();
}

UartMock& uart_mock() {
    static UartMock mock;
    return mock;
}

}  // namespace brevlon::console_host

// The console's device accessors and fatal spin, replaced for the host.
namespace brevlon::uart {

std::uint32_t read32(std::uint32_t offset) {
    auto& mock = console_host::uart_mock();
    constexpr std::uint32_t IDLE = 0x60;  // THRE and transmitter empty
    std::uint32_t value = IDLE;
    // Each read takes one script entry, whatever its offset. Afterwards IDLE has THRE set, so a
    // loop waiting for it ends.
    if (mock.script_position < mock.lsr_script.size()) value = mock.lsr_script[mock.script_position++];
    mock.accesses.push_back({false, offset, value});
    return value;
}

void write32(std::uint32_t offset, std::uint32_t value) {
    console_host::uart_mock().accesses.push_back({true, offset, value});
}

}  // namespace brevlon::uart

namespace brevlon::console {

void halt() {
    // Throwing lets a test regain control without halt() returning to its caller; with the flag
    // clear the process aborts.
    if (console_host::halt_throws) throw console_host::Halted{};
    std::abort();
}

}  // namespace brevlon::console
