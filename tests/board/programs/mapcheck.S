# A loader in miniature for the store checker, with the layout that the test
# gives the board: copy [LINK_BASE, 0x80a01000), BSS up to 0x80a01020, stack up
# to 0x80a03020, the workspace from there (lc 3, lp 0: 31,960 bytes) and the
# kernel [KERNEL_BASE, +0x10000), from the header at `header`.
# Start-up stores into the copy and the BSS and jumps to `flow`; the flow stores
# into each region and to the THR, then makes the bad store that a0 selects
# (0: none) and spins.
        .set noreorder
        .text
        .globl start, flow, header
start:  li      $t0, 0x80a00000
        sw      $zero, 0($t0)           # copy
        li      $t0, 0x80a01000
        sw      $zero, 0x1c($t0)        # BSS, last word
        li      $t2, 1
        bne     $a0, $t2, 1f
         nop
        sw      $zero, 0x20($t0)        # 1: the stack, in start-up
1:      j       flow
         nop

flow:   li      $t0, 0x80a01000
        sw      $zero, 0($t0)           # BSS
        sw      $zero, 0x20($t0)        # stack, lowest word
        li      $t0, 0x80a03020
        sw      $zero, -20($t0)         # stack, highest word below the reserve
        sw      $zero, 0($t0)           # workspace, first word
        li      $t1, 0x80a0acf8         # workspace end (0x80a03020 + 31960)
        sw      $zero, -4($t1)          # workspace, last word
        li      $t3, 0x80070000         # kernel end
        sw      $zero, -4($t3)          # kernel, last word
        lui     $t4, 0xb802
        li      $t5, 0x41
        sw      $t5, 0($t4)             # THR
        li      $t2, 2
        beq     $a0, $t2, bad2
         nop
        li      $t2, 3
        beq     $a0, $t2, bad3
         nop
        li      $t2, 4
        beq     $a0, $t2, bad4
         nop
        li      $t2, 5
        beq     $a0, $t2, bad5
         nop
        li      $t2, 6
        beq     $a0, $t2, bad6
         nop
        li      $t2, 7
        beq     $a0, $t2, bad7
         nop
        li      $t2, 8
        beq     $a0, $t2, bad8
         nop
        b       spin
         nop
bad2:   sw      $zero, -16($t0)         # the 16 bytes below STACK_TOP
        b       spin
         nop
bad3:   sw      $zero, 0($t1)           # just past the workspace
        b       spin
         nop
bad4:   sw      $zero, 0($t3)           # just past the kernel
        b       spin
         nop
bad5:   sb      $t5, 0($t4)             # a byte store to the THR
        b       spin
         nop
bad6:   lui     $t6, 0x9000
        sw      $zero, 0($t6)           # nothing mapped there
        b       spin
         nop
bad7:   li      $t6, 0x80a00ffc
        sw      $zero, 0($t6)           # the copy, after start-up
        b       spin
         nop
bad8:   sw      $zero, 0x200($t4)       # another UART register
        b       spin
         nop
spin:   b       spin
         nop

        .align  2
header: .byte   0x03, 0, 0, 0x80, 0, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0
