/* startup: the image's entry, first instruction of the image.
 *
 * Entered by the boot monitor at the run address (normally KERNEL_BASE) with
 * a0-a3 holding its arguments, which nothing here touches (nor s0-s7, fp,
 * gp, k0 or k1: only t0-t6 and ra are used). The steps:
 *   1. watch, Cause      5. find the run address   9. clear the BSS
 *   2. Status            6. copy to LINK_BASE     10. set the stack
 *   3. Config.K0         7. flush_image_range     11. jump to boot_kernel
 *   4. timer             8. sync
 * Entered at LINK_BASE, steps 6 to 8 are skipped.
 *
 * Until the final jump this code runs at whatever address it was entered:
 * only PC-relative branches, link addresses formed as constants, no stack
 * and no load of the image's own words by link address. */
#include <regdef.h>
#include "loader/memory_map.h"

/* Coprocessor-0 registers (select 0). */
#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

#define ST0_CU0          0x10000000  /* coprocessor 0 usable */
#define ST0_KSU_ERL_EXL_IE 0x1f      /* KSU (2 bits), ERL, EXL, IE */
#define CONF_CM_CACHABLE_NONCOHERENT 3 /* K0: cacheable, write-back, write-allocate */

#define HIT_INVALIDATE_I     0x10
#define HIT_WRITEBACK_INV_D  0x15

    .set    noreorder
    .set    mips32r2

    .section .text.entry, "ax", @progbits
    .globl  startup
    .ent    startup
    .type   startup, @function
startup:
    /* 1. first watch pair off, no software interrupt requested */
    mtc0    zero, CP0_WATCHLO
    mtc0    zero, CP0_WATCHHI
    mtc0    zero, CP0_CAUSE

    /* 2. kernel mode, interrupts off, CU0 on: set the five low bits, then flip them */
    mfc0    t0, CP0_STATUS
    li      t1, ST0_CU0 | ST0_KSU_ERL_EXL_IE
    or      t0, t0, t1
    xori    t0, t0, ST0_KSU_ERL_EXL_IE
    mtc0    t0, CP0_STATUS
    ehb

    /* 3. KSEG0 cacheable, write-back; a plain nop, no ehb, after the write */
    mfc0    t0, CP0_CONFIG
    li      t1, CONF_CM_CACHABLE_NONCOHERENT
    ins     t0, t1, 0, 3
    mtc0    t0, CP0_CONFIG
    nop

    /* 4. timer zeroed */
    mtc0    zero, CP0_COUNT
    mtc0    zero, CP0_COMPARE
    ehb

    /* 5. displacement = run address of 1f - its link address */
    la      t0, 1f
    bal     1f
     nop
1:  subu    t1, ra, t0
    beqz    t1, clear_bss           /* already at LINK_BASE: no copy */
     nop

    /* 6. copy the image word by word from the run address to LINK_BASE up to RELOC_END */
    li      t2, LINK_BASE
    addu    t3, t2, t1
    la      t4, RELOC_END
2:  lw      t5, 0(t3)
    addiu   t3, t3, 4
    addiu   t2, t2, 4
    slt     t6, t2, t4
    bnez    t6, 2b
     sw     t5, -4(t2)              /* the store, in the delay slot */

    /* 7. flush_image_range: the copy was written through the data cache and is
     * about to be fetched as instructions, so write back and drop its data
     * lines and drop its instruction lines, line by line, before the jump */
    li      t2, LINK_BASE & ~(CACHE_LINE_SIZE - 1)
    la      t4, RELOC_END
    ins     t4, zero, 0, CACHE_LINE_SHIFT  /* align down to CACHE_LINE_SIZE */
3:  beq     t2, t4, 4f
     nop
    cache   HIT_WRITEBACK_INV_D, 0(t2)
    cache   HIT_INVALIDATE_I, 0(t2)
    b       3b
     addiu  t2, t2, CACHE_LINE_SIZE
4:  sync                            /* 8. once, after the whole range */

    /* 9. clear the BSS */
clear_bss:
    la      t2, RELOC_END
    la      t4, BSS_END
5:  beq     t2, t4, 6f
     nop
    sw      zero, 0(t2)
    b       5b
     addiu  t2, t2, 4

    /* 10. the stack, 16 bytes below its top; 11. boot_kernel at its link
     * address, with a plain jr: position independence ends with this jump */
6:  la      t0, boot_kernel
    la      sp, STACK_TOP - MEMMAP_STACK_RESERVE
    jr      t0
     nop

    .end    startup
    .size   startup, . - startup
