// Addresses the board and the image agree on, and the board's own places in RAM.
#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace brevlon::board {

inline constexpr std::uint32_t RAM_BASE = 0x80000000u;  // KSEG0 view of physical 0
inline constexpr std::uint32_t DEFAULT_RAM_SIZE = 64u << 20;
inline constexpr std::uint32_t KERNEL_BASE = 0x80060000u;  // container load address, kernel entry
inline constexpr std::uint32_t LINK_BASE = 0x80a00000u;    // link address of the flat image
inline constexpr std::uint32_t UART_BASE = 0xb8020000u;    // KSEG1 view of physical 0x18020000
inline constexpr std::uint32_t UART_PAGE_SIZE = 0x1000u;

// Board-owned RAM below KERNEL_BASE (the loader never writes there).
inline constexpr std::uint32_t RETURN_MAGIC = 0x80000f00u;  // ra of call(); holds `b .`
inline constexpr std::uint32_t MONITOR_STUB = 0x80001000u;  // boot monitor's CP0 set-up code
inline constexpr std::uint32_t PROBE_STUB = 0x80001100u;    // scratch code for CP0 reads
// All of the board's own code; RAM must hold it and no image may overlap it.
inline constexpr std::uint32_t BOARD_CODE_BEGIN = RETURN_MAGIC;
inline constexpr std::uint32_t BOARD_CODE_END = PROBE_STUB + 8;
static_assert(MONITOR_STUB + 11 * 4 <= PROBE_STUB, "the monitor stub runs into the probe stub");

// RAM sizes a board can have: multiples of 4 KiB from the first that holds the
// board's code.
inline constexpr std::uint32_t RAM_SIZE_MIN = (BOARD_CODE_END - RAM_BASE + 0xfffu) & ~0xfffu;
inline constexpr std::uint32_t RAM_SIZE_MAX = 512u << 20;

// Whether n bytes at address lie in a RAM of ram_size bytes at RAM_BASE.
constexpr bool ram_holds(std::size_t ram_size, std::uint32_t address, std::size_t n) {
    return address >= RAM_BASE && n <= ram_size && address - RAM_BASE <= ram_size - n;
}

// The big-endian word at p, as the core reads it.
constexpr std::uint32_t big_endian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// An address as the board's messages write it: 0x and eight hex digits.
inline std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, v);
    return buf;
}

}  // namespace brevlon::board
