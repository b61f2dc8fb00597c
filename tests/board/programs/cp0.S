# A start-up style CP0 sequence, a cache loop with an op in the delay slot, syncs.
        .set noreorder
        .text
        .globl start, cache_loop, after_loop
start:  mtc0    $zero, $18
        mtc0    $zero, $19
        mtc0    $zero, $13
        mfc0    $t0, $12
        li      $t1, 0x1000001f
        or      $t0, $t0, $t1
        xori    $t0, $t0, 0x1f
        mtc0    $t0, $12
        ehb
        mfc0    $t0, $16
        li      $t1, -8
        and     $t0, $t0, $t1
        ori     $t0, $t0, 3
        mtc0    $t0, $16
        nop
        mtc0    $zero, $9
        mtc0    $zero, $11
        ehb
        lui     $t2, 0x8010
        li      $t3, 3
cache_loop:
        cache   0x15, 0($t2)
        addiu   $t3, $t3, -1
        addiu   $t2, $t2, 32
        bnez    $t3, cache_loop
         cache  0x10, -32($t2)
after_loop:
        sync
        sync    4
        cache   0x15, -32($t2)
1:      b       1b
         nop
