// The memory map of the loader: one picture, one list of constants.
//
//  KSEG0 (cached RAM)
//  0x80060000 KERNEL_BASE   +-------------------------------+
//                           | run copy of the image, where  |
//                           | the boot monitor placed it;   |
//                           | the decoded kernel overwrites |
//                           | it (at most up to LINK_BASE)  |
//  0x80a00000 LINK_BASE     +-------------------------------+
//                           | code (startup first)          |
//                           | image_strings                 |
//                           | payload: PAYLOAD_START..END   |  stored image
//             RELOC_END     +-------------------------------+  (end, rounded up to 32)
//                           | BSS: eight words              |
//             BSS_END       +-------------------------------+
//                           | loader_stack (8 KiB)          |  sp starts at STACK_TOP - 16
//             STACK_TOP     +-------------------------------+
//                           | decoder_workspace: counters,  |
//                           | sized by the stream's lc + lp |
//                           +-------------------------------+
//  KSEG1 (uncached devices)
//  0xb8020000 UART_BASE     the SoC's UART registers
//
// The fixed values are defined here once, as plain numbers, so that the linker
// script and the assembly entry (both run through the C preprocessor) share them
// with the C++ code. The build values (PAYLOAD_START, PAYLOAD_END, RELOC_END,
// BSS_END, STACK_TOP) follow from the link: the linker script defines them and
// the code reads them as symbols.
#ifndef BREVLON_LOADER_MEMORY_MAP_H
#define BREVLON_LOADER_MEMORY_MAP_H

#define MEMMAP_KERNEL_BASE 0x80060000 /* load address of the image; load and entry address of the kernel */
#define MEMMAP_LINK_BASE 0x80a00000   /* link address of the image */
#define MEMMAP_UART_BASE 0xb8020000   /* the SoC's UART, through KSEG1 (physical 0x18020000) */
#define MEMMAP_CACHE_LINE_SHIFT 5     /* log2 of the line size taken for both caches; the core is never asked */
#define MEMMAP_CACHE_LINE_SIZE (1 << MEMMAP_CACHE_LINE_SHIFT) /* 32 bytes */
#define MEMMAP_BSS_SIZE 32            /* the eight BSS words */
#define MEMMAP_STACK_SIZE 8192        /* loader_stack */
#define MEMMAP_STACK_RESERVE 16       /* argument save area left above the initial stack pointer */

#if defined(__ASSEMBLER__) || defined(LINKER_SCRIPT)

#define KERNEL_BASE MEMMAP_KERNEL_BASE
#define LINK_BASE MEMMAP_LINK_BASE
#define UART_BASE MEMMAP_UART_BASE
#define CACHE_LINE_SIZE MEMMAP_CACHE_LINE_SIZE
#define CACHE_LINE_SHIFT MEMMAP_CACHE_LINE_SHIFT

#else

#include <cstdint>

namespace brevlon {

// A 32-bit MIPS virtual address. Kept apart from plain numbers so that sizes and
// addresses do not mix by accident.
struct Address {
    std::uint32_t value;

    constexpr Address operator+(std::uint32_t offset) const { return {value + offset}; }
    constexpr std::uint32_t operator-(Address other) const { return value - other.value; }
    constexpr bool operator==(const Address&) const = default;

    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(static_cast<std::uintptr_t>(value));
    }
};

inline constexpr Address KERNEL_BASE{MEMMAP_KERNEL_BASE};  // the kernel's load and entry address
inline constexpr Address LINK_BASE{MEMMAP_LINK_BASE};      // the image's link address
inline constexpr Address UART_BASE{MEMMAP_UART_BASE};      // the UART's registers (uncached)
inline constexpr std::uint32_t CACHE_LINE_SIZE = MEMMAP_CACHE_LINE_SIZE;
inline constexpr std::uint32_t STACK_RESERVE = MEMMAP_STACK_RESERVE;

// The largest kernel: it must end at or below the running image.
inline constexpr std::uint32_t KERNEL_SIZE_MAX = LINK_BASE - KERNEL_BASE;

}  // namespace brevlon

// Bounds that the link fixes (see loader.ld.S); only their addresses are meaningful.
extern "C" {
extern const std::uint8_t PAYLOAD_START[];  // the payload's first byte
extern const std::uint8_t PAYLOAD_END[];    // just past the payload's last byte
extern std::uint8_t RELOC_END[];            // end of the relocation copy; start of the BSS
extern std::uint8_t BSS_END[];              // end of the BSS; bottom of loader_stack
extern std::uint8_t STACK_TOP[];            // top of loader_stack; base of decoder_workspace
}

#endif
#endif
