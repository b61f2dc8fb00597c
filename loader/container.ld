/* The ELF container: the flat image as one loadable, read-only, executable
   segment at KERNEL_BASE, whose first byte is startup. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

PHDRS
{
    image PT_LOAD FLAGS(5);
}

SECTIONS
{
    . = 0x80060000;
    .text : { *(.text) } :image
    startup = _binary_loader_bin_start;
    /DISCARD/ : { *(*) }
}
