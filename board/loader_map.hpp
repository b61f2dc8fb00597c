// The loader's memory map as the board's store checker sees it: the bounds come
// from the linked image's symbols (loader-link.elf), the kernel's size and the
// workspace's size from the payload header at PAYLOAD_START.
//
//  start-up   [LINK_BASE, RELOC_END) (relocating path only), the BSS
//  boot flow  the BSS, loader_stack below STACK_TOP - 16, decoder_workspace,
//             the kernel [KERNEL_BASE, KERNEL_BASE + kernel_size), the UART's THR
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "addresses.hpp"

namespace brevlon::board {

inline constexpr std::uint32_t LOADER_HEADER_SIZE = 13;        // LZMA-alone header
inline constexpr std::uint32_t LOADER_PROPERTIES_LIMIT = 225;  // properties bytes from here on are refused
inline constexpr std::uint32_t LOADER_KERNEL_SIZE_MAX = LINK_BASE - KERNEL_BASE;  // 0x9a0000
inline constexpr std::uint32_t LOADER_STACK_RESERVE = 16;  // never written below STACK_TOP
inline constexpr std::uint32_t LOADER_BASE_COUNTERS = 1846;
inline constexpr std::uint32_t LOADER_LITERAL_COUNTERS = 768;

// Bounds that the link fixes, read from the linked image's symbols.
struct LoaderLayout {
    std::uint32_t reloc_end = 0, bss_end = 0, stack_top = 0;
    std::uint32_t boot_kernel = 0;
    std::uint32_t payload_start = 0, payload_end = 0;

    // Throws LoadError when a symbol is missing.
    static LoaderLayout from_symbols(const std::map<std::string, std::uint32_t>& symbols);
    static LoaderLayout from_file(const std::string& link_elf);
};

// What the loader takes from the 13-byte header.
struct PayloadHeader {
    std::uint8_t properties = 0;
    std::uint32_t kernel_size = 0;  // low 32 bits of the unpacked size
    std::uint32_t lc() const { return properties % 9; }
    std::uint32_t lp() const { return properties % 45 / 9; }
    // The loader goes on to decode only for these.
    bool accepted() const {
        return properties < LOADER_PROPERTIES_LIMIT && kernel_size != 0 &&
               kernel_size <= LOADER_KERNEL_SIZE_MAX;
    }
    static PayloadHeader parse(std::span<const std::uint8_t> header);  // at least 13 bytes
};

// A half-open address range; empty when begin == end.
struct Region {
    std::uint32_t begin = 0, end = 0;
    bool contains(std::uint32_t address, std::uint32_t size) const {
        return address >= begin && size <= end - begin && address - begin <= end - begin - size;
    }
    std::uint32_t size() const { return end - begin; }
};

struct LoaderMap {
    LoaderLayout layout;
    PayloadHeader header;

    Region copy() const;       // [LINK_BASE, RELOC_END)
    Region bss() const;        // [RELOC_END, BSS_END)
    Region stack() const;      // [BSS_END, STACK_TOP - 16)
    Region workspace() const;  // [STACK_TOP, + 4 * counters); empty for a refused header
    Region kernel() const;     // [KERNEL_BASE, + kernel_size); empty for a refused header
    std::string text() const;  // the regions, for humans
};

LoaderMap make_loader_map(const LoaderLayout& layout, std::span<const std::uint8_t> header);

}  // namespace brevlon::board
