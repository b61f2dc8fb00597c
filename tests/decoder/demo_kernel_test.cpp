// The demo kernel on the board, alone: entered at its first byte with no
// usable stack, it prints its one line with a0-a3 and spins.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "board/board.hpp"

namespace {

using namespace brevlon::board;

TEST(DemoKernel, PrintsItsArgumentsOnOneLineAndSpins) {
    const std::array<std::uint32_t, 4> arg_sets[] = {{0, 0, 0, 0},
                                                     {0xffffffff, 0x80060000, 0x0000000f, 0xa0b1c2d3}};
    for (const auto& args : arg_sets) {
        char expected[96];
        std::snprintf(expected, sizeof expected, "Demo kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n\r", args[0],
                      args[1], args[2], args[3]);
        SCOPED_TRACE(expected);
        Options options;
        options.run_kernel = true;  // KERNEL_BASE is where this run starts, not where it ends
        Board board(options);
        board.load_flat_file(KERNEL_BASE, BREVLON_DEMO_KERNEL_BIN);
        // sp 0 lies outside RAM: the kernel must set up its own stack
        EXPECT_EQ(board.call(KERNEL_BASE, args, 0), Outcome::spin) << board.fault().message;
        EXPECT_EQ(board.uart().console, expected);
        EXPECT_TRUE(board.uart().other.empty())
            << "UART accessed other than by 32-bit THR stores and LSR loads";
        EXPECT_EQ(board.uart().thr_stores_while_busy, 0u);
    }
}

}  // namespace
