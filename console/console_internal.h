// The console's routines below console_printf. C linkage: the image's symbol
// table names them, and the emulated board calls them by those names.
#ifndef BREVLON_CONSOLE_CONSOLE_INTERNAL_H
#define BREVLON_CONSOLE_CONSOLE_INTERNAL_H

#include <cstdint>

extern "C" {

// The output routine through which lp_Print sends every run and field of a message:
// context (never read), text, count (signed; 0 or less sends nothing).
using output_fn = void (*)(void* context, const char* text, std::int32_t count);

// Hands one character (bits 0-7 of the word) to the UART and waits until taken.
void console_put_char(std::int32_t character);

// The one output_fn: sends count bytes, a carriage return after each line feed;
// a single NUL byte (the end-of-message marker) sends nothing.
void console_write(void* context, const char* text, std::int32_t count);

// Builds one number field at the start of buffer and returns its length.
std::int32_t format_number(char* buffer, std::uint32_t magnitude, std::uint32_t base, std::int32_t negative,
                           std::int32_t width, std::int32_t left_justify, char pad_char,
                           std::int32_t upper_case);

// Formats one message from format and the argument words at args, sending it
// through console_write; stops for good when a run or field exceeds 256 bytes.
void lp_Print(const char* format, const std::uint32_t* args);
}

namespace brevlon::console {

inline constexpr std::int32_t WORK_BUFFER_SIZE = 256;  // longest literal run or field

#if defined(BREVLON_CONSOLE_HOST)
// Host builds: the test harness takes over where the processor would spin.
[[noreturn]] void halt();
#else
// Spins for ever; nothing else runs afterwards.
[[noreturn]] inline void halt() {
    for (;;) asm volatile("");
}
#endif

}  // namespace brevlon::console

#endif
