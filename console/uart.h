// The SoC UART as the console uses it: two 16550-style registers, one to each
// 32-bit word, reached only through the two accessors below.
#ifndef BREVLON_CONSOLE_UART_H
#define BREVLON_CONSOLE_UART_H

#include <cstdint>

// The device's address is the memory map's; host builds play the device and need none.
#if !defined(BREVLON_CONSOLE_HOST)
#include "loader/memory_map.h"
#endif

namespace brevlon::uart {

inline constexpr std::uint32_t UART_THR = 0x00;       // transmit holding register (store only)
inline constexpr std::uint32_t UART_LSR = 0x14;       // line status register (load only)
inline constexpr std::uint32_t UART_LSR_THRE = 0x20;  // LSR: transmit holding register empty

#if defined(BREVLON_CONSOLE_HOST)

// Host builds: a mock I/O provider defines these and plays the device.
std::uint32_t read32(std::uint32_t offset);
void write32(std::uint32_t offset, std::uint32_t value);

#else

// The device itself: uncached KSEG1, whole-word accesses in program order.
inline volatile std::uint32_t* register_at(std::uint32_t offset) {
    return (UART_BASE + offset).as<volatile std::uint32_t>();
}

inline std::uint32_t read32(std::uint32_t offset) { return *register_at(offset); }

inline void write32(std::uint32_t offset, std::uint32_t value) { *register_at(offset) = value; }

#endif

}  // namespace brevlon::uart

#endif
