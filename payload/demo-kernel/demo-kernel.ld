/* The demo kernel: linked to run at 0x80060000, where the loader decodes it,
 * and entered at its first byte. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(demo_entry)

DEMO_STACK_SIZE = 1024;

MEMORY
{
    kernel (rwx) : ORIGIN = 0x80060000, LENGTH = 64K
}

SECTIONS
{
    /* the stored bytes: entry first, then code, constants and data */
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.* .sdata .sdata.*)
    } > kernel

    /* not stored: zero data and the stack, behind the stored bytes */
    .bss (NOLOAD) : ALIGN(16) {
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(16);
        . += DEMO_STACK_SIZE;
        demo_stack_top = .;
    } > kernel

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.eh_frame) *(.gnu.attributes) *(.note .note.*)
    }
}

ASSERT(demo_entry == ORIGIN(kernel), "the entry must be the demo kernel's first byte")
ASSERT(SIZEOF(.bss) == DEMO_STACK_SIZE, "the demo kernel has no zero data: nothing would clear it")
