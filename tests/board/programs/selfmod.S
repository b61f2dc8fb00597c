# Rewrites the instructions of `slot` between calls: the trace must follow the new words.
        .set noreorder
        .text
        .globl start, slot, slot2
start:  la      $s0, slot
        bal     slot
         nop
        sw      $zero, 0($s0)           # slot: sync -> nop
        li      $t1, 0x0f
        sw      $t1, 4($s0)             # slot2: nop -> sync
        bal     slot
         nop
        li      $t1, 0xc0
        sw      $t1, 0($s0)             # slot: nop -> ehb
        sw      $zero, 4($s0)           # slot2: sync -> nop
        bal     slot
         nop
1:      b       1b
         nop
slot:   sync
slot2:  nop
        jr      $ra
         nop
