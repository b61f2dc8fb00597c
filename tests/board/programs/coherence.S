# Stores a spin (`b .`, nop) at 0x80100000, does the cache maintenance that a0
# selects, and jumps to the spin.
#   a0 0: none  1: D then I  2: I then D  3: D only  4: D then I, then a
#   store into the line  5: D then I on the next line only
#   6: nop, nop, b ., nop from 0x80100018, so the block covers two lines;
#   D then I on the first line only, then a jump to 0x80100018
        .set noreorder
        .text
        .globl start
start:  li      $t0, 0x80100000
        li      $t1, 0x1000ffff         # b .
        li      $t2, 6
        beq     $a0, $t2, two_lines
         nop
        sw      $t1, 0($t0)
        sw      $zero, 4($t0)
        li      $t2, 1
        beq     $a0, $t2, d_then_i
         nop
        li      $t2, 2
        beq     $a0, $t2, i_then_d
         nop
        li      $t2, 3
        beq     $a0, $t2, d_only
         nop
        li      $t2, 4
        beq     $a0, $t2, d_i_store
         nop
        li      $t2, 5
        beq     $a0, $t2, next_line
         nop
        b       go
         nop
d_then_i:
        cache   0x15, 0($t0)
        cache   0x10, 0($t0)
        b       go
         nop
i_then_d:
        cache   0x10, 0($t0)
        cache   0x15, 0($t0)
        b       go
         nop
d_only: cache   0x15, 0($t0)
        b       go
         nop
d_i_store:
        cache   0x15, 0($t0)
        cache   0x10, 0($t0)
        sw      $zero, 0x1c($t0)
        b       go
         nop
next_line:
        cache   0x15, 0x20($t0)
        cache   0x10, 0x20($t0)
go:     jr      $t0
         nop

two_lines:
        sw      $zero, 0x18($t0)
        sw      $zero, 0x1c($t0)
        sw      $t1, 0x20($t0)
        sw      $zero, 0x24($t0)
        cache   0x15, 0($t0)
        cache   0x10, 0($t0)
        addiu   $t0, $t0, 0x18
        jr      $t0
         nop
