/* The ELF container: the flat image as one loadable, read-only, executable
   segment at KERNEL_BASE, whose first byte is startup. Run through the C
   preprocessor with the memory map's header. */
#include "loader/memory_map.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

PHDRS
{
    image PT_LOAD FLAGS(5);
}

SECTIONS
{
    . = KERNEL_BASE;
    .text : { *(.text) } :image
    startup = _binary_loader_bin_start;
    /DISCARD/ : { *(*) }
}
