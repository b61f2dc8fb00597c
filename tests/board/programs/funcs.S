# Functions for call(): linked at 0x80a00000 and loaded there as a flat binary.
        .set noreorder
        .text
        .globl start, add4, with_stack, do_break, do_syscall, do_reserved, do_load_unmapped
        .globl do_store_unmapped, do_fetch_unmapped, do_unaligned, do_spin, do_loop, do_kernel
        .globl do_stop, stop_here
start:
add4:   addu    $v0, $a0, $a1
        addu    $v0, $v0, $a2
        jr      $ra
         addu   $v0, $v0, $a3
with_stack:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        sw      $a0, 0($sp)
        bal     add4
         nop
        lw      $ra, 4($sp)
        jr      $ra
         addiu  $sp, $sp, 8
do_break:
        break
do_syscall:
        syscall
do_reserved:
        .word   0xffffffff
do_load_unmapped:
        lui     $t0, 0x9000
        lw      $t1, 0($t0)
        jr      $ra
         nop
do_store_unmapped:
        lui     $t0, 0x9000
        sw      $zero, 0($t0)
        jr      $ra
         nop
do_fetch_unmapped:
        lui     $t0, 0x9000
        jr      $t0
         nop
do_unaligned:
        lui     $t0, 0x8010
        lw      $t1, 1($t0)
        jr      $ra
         nop
do_spin:
        nop
        nop
1:      b       1b
         nop
do_loop:
1:      addiu   $t0, $t0, 1
        b       1b
         nop
do_kernel:
        lui     $t0, 0x8006
        jr      $t0
         nop
do_stop:
        nop
        nop
stop_here:
        nop
        jr      $ra
         nop
