/* demo_entry: the demo kernel's first byte, entered by a jump with the boot
 * monitor's a0-a3. Takes its own stack, prints one line with a0-a3 and spins. */
#include <regdef.h>

    .set    noreorder

    .section .text.entry, "ax", @progbits
    .globl  demo_entry
    .ent    demo_entry
    .type   demo_entry, @function
demo_entry:
    /* own stack, 16 bytes of argument save area below its top */
    la      sp, demo_stack_top
    /* a0-a3 go to demo_main untouched */
    jal     demo_main
     addiu  sp, sp, -16

    /* nothing more to do */
1:  b       1b
     nop
    .end    demo_entry
