# Prints `message` through a put_char that polls THRE before and after each store,
# then spins. The last byte is 0xe9, loaded signed.
        .set noreorder
        .text
        .globl start
start:  la      $s0, message
1:      lb      $a0, 0($s0)
        beqz    $a0, 2f
         nop
        bal     put_char
         addiu  $s0, $s0, 1
        b       1b
         nop
2:      b       2b
         nop

put_char:
        lui     $t0, 0xb802
3:      lw      $t1, 0x14($t0)
        andi    $t1, $t1, 0x20
        beqz    $t1, 3b
         nop
        sw      $a0, 0($t0)
4:      lw      $t1, 0x14($t0)
        andi    $t1, $t1, 0x20
        beqz    $t1, 4b
         nop
        jr      $ra
         nop

message: .asciz "Hi\n\351"
