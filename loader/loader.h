// The kernel loader's global words and routines.
#ifndef BREVLON_LOADER_LOADER_H
#define BREVLON_LOADER_LOADER_H

#include <cstdint>

#include "loader/decoder.h"

// The eight BSS words, placed by the linker script at fixed offsets from RELOC_END.
extern "C" {
extern std::uint32_t stream_remaining;  // payload bytes not yet read
extern std::uint32_t stream_cursor;     // address of the next unread payload byte
extern DecoderState decoder_state;      // lc, lp, pb, probs
extern std::uint32_t kernel_size;       // low 32 bits of the header's unpacked size
extern std::uint32_t kernel_load_addr;  // the kernel's load and entry address

// The main flow, entered from startup by a jump with the boot monitor's a0-a3.
[[noreturn]] void boot_kernel(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);

// The next payload byte, zero-extended.
std::uint32_t stream_read_byte();

// Write back the data cache and invalidate the instruction cache over every
// line from the one holding start through the one holding its last byte.
void flush_kernel_range(std::uint32_t start, std::uint32_t length);

// Print "\nSystem halted!\n" and spin for ever.
[[noreturn]] void system_halt();
}

#endif
