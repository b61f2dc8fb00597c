# Copies a trampoline out of the run copy and jumps to it; the trampoline jumps to
# 0x80060000. Entered again (s0 set), it spins.
        .set noreorder
        .text
        .globl start, again, tramp
start:  bnez    $s0, again
         nop
        li      $s0, 1
        la      $t0, tramp
        lui     $t1, 0x8010
        lw      $t2, 0($t0)
        sw      $t2, 0($t1)
        lw      $t2, 4($t0)
        sw      $t2, 4($t1)
        lw      $t2, 8($t0)
        sw      $t2, 8($t1)
        jr      $t1
         nop
again:  b       again
         nop
tramp:  lui     $t0, 0x8006
        jr      $t0
         nop
