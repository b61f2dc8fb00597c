# Two THR stores without waiting, then accesses that a transmit-only driver never makes.
        .set noreorder
        .text
        .globl start
start:  lui     $t0, 0xb802
        li      $t1, 0x41
        sw      $t1, 0($t0)
        sw      $t1, 0($t0)
        sb      $t1, 0($t0)
        lw      $t2, 8($t0)
        li      $t3, 0x83
        sw      $t3, 0xc($t0)
        lhu     $t2, 0x14($t0)
1:      b       1b
         nop
