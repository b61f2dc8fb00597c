/* Layout of the flat image at LINK_BASE, and of the memory behind it.
   Run through the C preprocessor with the memory map's header. */
#include "loader/memory_map.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

MEMORY
{
    /* The copy from KERNEL_BASE must lie wholly below LINK_BASE: at most that
       many bytes from LINK_BASE to RELOC_END. */
    image (rwx) : ORIGIN = LINK_BASE, LENGTH = LINK_BASE - KERNEL_BASE
}

SECTIONS
{
    . = LINK_BASE;

    /* Code, startup's first instruction at LINK_BASE. Constants and initialised
       data that the compiler emits are kept inside the stored image too. */
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.* .sdata .sdata.*)
    } > image

    /* The constant strings, in the order of their section names, each on a
       four-byte boundary. */
    image_strings : ALIGN(4) {
        image_strings_start = .;
        KEEP(*(SORT_BY_NAME(.image_strings.*)))
        . = ALIGN(4);
    } > image

    /* The kernel's LZMA-alone stream, byte for byte. */
    payload : {
        PAYLOAD_START = .;
        KEEP(*(.payload))
        PAYLOAD_END = .;
        . = ALIGN(4);   /* image_tail: the stored image ends on a word boundary */
    } > image

    image_end = .;

    /* The BSS right behind the stored image, then the stack, then the
       decoder's workspace, which takes no room in the link. */
    RELOC_END = ALIGN(CACHE_LINE_SIZE);
    BSS_END = RELOC_END + MEMMAP_BSS_SIZE;
    STACK_TOP = BSS_END + MEMMAP_STACK_SIZE;

    stream_remaining = RELOC_END + 0;
    stream_cursor    = RELOC_END + 4;
    decoder_state    = RELOC_END + 8;   /* lc, lp, pb, probs */
    kernel_size      = RELOC_END + 24;
    kernel_load_addr = RELOC_END + 28;

    /* Zero-initialised data of the objects would not be cleared: there must be none. */
    stray_bss (NOLOAD) : { *(.bss .bss.* .sbss .sbss.* .scommon COMMON) }
    static_ctors : { *(.init_array* .fini_array* .ctors* .dtors*) }

    /* DWARF: kept in loader-link.elf for debuggers, never part of the image. */
    .debug_info 0 : { *(.debug_info) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_str_offsets 0 : { *(.debug_str_offsets) }
    .debug_addr 0 : { *(.debug_addr) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_macro 0 : { *(.debug_macro) }

    /* Everything else that the objects may carry and the image must not. The
       link runs with --orphan-handling=error, so a section named nowhere here
       stops the build instead of silently missing from loader.bin. */
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
        *(.gnu.attributes) *(.eh_frame*) *(.gcc_except_table*) *(.note*) *(.mdebug*)
        *(.rel.dyn) *(.got*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
    }
}

ASSERT(startup == LINK_BASE, "startup must be the image's first instruction")
ASSERT(SIZEOF(stray_bss) == 0, "the image must not have zero-initialised data of its own")
ASSERT(SIZEOF(static_ctors) == 0, "the image must not have static constructors")
ASSERT(PAYLOAD_END - PAYLOAD_START > 13, "the payload must be longer than its 13-byte header")
ASSERT(RELOC_END - LINK_BASE <= LINK_BASE - KERNEL_BASE, "image too large to be copied from KERNEL_BASE")
ASSERT(STACK_TOP % CACHE_LINE_SIZE == 0, "STACK_TOP must be line-aligned")
