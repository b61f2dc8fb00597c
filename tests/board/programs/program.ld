/* Test programs: one loadable segment at program_base, entry `start`. */
ENTRY(start)
SECTIONS {
  . = program_base;
  .text : { *(.text*) *(.rodata*) *(.data*) *(.bss*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
