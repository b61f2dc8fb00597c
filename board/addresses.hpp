// Addresses the board and the image agree on, and the board's own places in RAM.
#pragma once

#include <cinttypes>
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

// An address as the board's messages write it: 0x and eight hex digits.
inline std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, v);
    return buf;
}

}  // namespace brevlon::board
