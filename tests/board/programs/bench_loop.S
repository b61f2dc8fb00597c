# Decoder-like busy loop for measuring the board's speed: short blocks with loads,
# stores and branches, 100 million passes, then a spin.
        .set noreorder
        .text
        .globl start
start:  lui     $s0, 0x8010
        lui     $s1, 0x05f5
        ori     $s1, $s1, 0xe100        # 100,000,000
1:      lw      $t0, 0($s0)
        addiu   $t0, $t0, 1
        andi    $t1, $t0, 0xff
        beqz    $t1, 2f
         sw     $t0, 0($s0)
        addu    $t2, $t2, $t0
2:      addiu   $s1, $s1, -1
        bnez    $s1, 1b
         nop
3:      b       3b
         nop
