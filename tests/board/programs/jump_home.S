# Position-independent: jumps to 0x80060000 from wherever it runs.
        .set noreorder
        .text
        .globl start
start:  lui     $t0, 0x8006
        jr      $t0
         nop
