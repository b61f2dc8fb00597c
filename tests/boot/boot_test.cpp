// The whole boot on the emulated board: the console bytes of every path, the
// header words, the decoded kernel, the cache maintenance over it and the
// hand-off with the boot monitor's arguments.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "board/board.hpp"
#include "boot.h"
#include "trace.h"

namespace {

using namespace brevlon::board;
using namespace brevlon::testing;

struct Boot {
    Board board;
    Outcome outcome;
    Boot(const Image& img, Options options = {}) : board(options) {
        board.load_container(img.elf());
        outcome = board.boot();
    }
    std::size_t cache_ops() const { return count_of(board.trace(), EventKind::cache); }
};

// The three outcomes of a boot, and the size guard, byte for byte on the console.
TEST(Boot, ConsoleBytesOfEveryPath) {
    const Bytes& good = demo_stream();
    struct Case {
        const char* name;
        Bytes stream;
        std::string tail;
        std::size_t total;
        Outcome outcome;
    };
    const Case cases[] = {
        {"success", good, SUCCESS_TAIL, 163, Outcome::kernel_entry},
        {"properties_225", with_byte(good, 0, 225), PROPERTIES_TAIL, 151, Outcome::spin},
        {"data_error_short", cut(good, 13 + 4), DATA_ERROR_TAIL, 161, Outcome::spin},
        {"data_error_cut", cut(good, good.size() / 2), DATA_ERROR_TAIL, 161, Outcome::spin},
        {"size_too_large", with_size(good, 0x9a0001), SIZE_TAIL, 0, Outcome::spin},
        {"size_zero", with_size(good, 0), SIZE_TAIL, 0, Outcome::spin},
        {"size_unknown", with_size(good, ~0ull), SIZE_TAIL, 0, Outcome::spin},
    };
    ASSERT_EQ(BANNER.size(), 98u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool at_link : {false, true}) {
            Options o;
            o.at_link = at_link;
            Boot boot(image_with(c.name, c.stream), o);
            EXPECT_EQ(boot.outcome, c.outcome) << boot.board.summary().text();
            EXPECT_EQ(boot.board.uart().console, BANNER + c.tail);
            if (c.total != 0) {
                EXPECT_EQ(boot.board.uart().console.size(), c.total);
            }
        }
    }
}

// A size outside 1..0x9a0000 halts before any byte of the kernel region is written.
TEST(Boot, SizeGuardWritesNothingOfTheKernelRegion) {
    for (std::uint64_t size : {0ull, 0x9a0001ull, 0xffffffffull, 0xffffffffffffffffull}) {
        SCOPED_TRACE(testing::Message() << "size 0x" << std::hex << size);
        const Bytes stream = with_size(demo_stream(), size);
        Options o;
        o.at_link = true;
        o.fill = {Fill::Kind::byte, 0x5a, 0};
        Boot boot(image_with("size_guard_" + std::to_string(size), stream), o);
        ASSERT_EQ(boot.outcome, Outcome::spin);
        EXPECT_EQ(boot.board.uart().console, BANNER + SIZE_TAIL);
        const Bytes region = boot.board.read(KERNEL_BASE, LINK_BASE - KERNEL_BASE);
        EXPECT_EQ(std::count(region.begin(), region.end(), 0x5a), static_cast<long>(region.size()));
        EXPECT_EQ(boot.cache_ops(), 0u);
    }
    // The largest size is admitted: decoding starts (and here runs out of data).
    Boot boot(image_with("size_largest", with_size(demo_stream(), 0x9a0000)));
    EXPECT_EQ(boot.board.uart().console, BANNER + DATA_ERROR_TAIL);
}

// All 13 header bytes are read before the properties byte is judged.
TEST(Boot, PropertiesByteAndHeaderWords) {
    struct Case {
        std::uint8_t properties;
        bool accepted;
    };
    for (const Case c :
         {Case{224, true}, Case{225, false}, Case{255, false}, Case{0, true}, Case{0x5d, true}}) {
        SCOPED_TRACE(testing::Message() << "properties " << int(c.properties));
        const Image& img = image_with("properties_" + std::to_string(c.properties),
                                      with_byte(demo_stream(), 0, c.properties));
        Boot boot(img);
        ASSERT_EQ(boot.outcome, Outcome::spin);
        const std::string& console = boot.board.uart().console;
        EXPECT_EQ(console.find("Decompressing kernel... ") != std::string::npos, c.accepted) << console;
        EXPECT_EQ(console.find("Incorrect LZMA stream properties!") != std::string::npos, !c.accepted)
            << console;
        const std::uint32_t bss = img.sym("RELOC_END");
        const std::uint32_t start = img.sym("PAYLOAD_START"), end = img.sym("PAYLOAD_END");
        EXPECT_EQ(boot.board.read32(bss + 0), end - start - 13) << "stream_remaining";
        EXPECT_EQ(boot.board.read32(bss + 4), start + 13) << "stream_cursor";
        EXPECT_EQ(boot.board.read32(bss + 24), demo_kernel().size()) << "kernel_size";
        EXPECT_EQ(boot.board.read32(bss + 28), KERNEL_BASE) << "kernel_load_addr";
        if (c.accepted) {
            const std::uint32_t p = c.properties;
            EXPECT_EQ(boot.board.read32(bss + 8), p % 9) << "lc";
            EXPECT_EQ(boot.board.read32(bss + 12), p % 45 / 9) << "lp";
            EXPECT_EQ(boot.board.read32(bss + 16), p / 45) << "pb";
            EXPECT_EQ(boot.board.read32(bss + 20), img.sym("STACK_TOP")) << "probs";
        } else {
            for (std::uint32_t w = 2; w < 6; ++w)
                EXPECT_EQ(boot.board.read32(bss + 4 * w), 0u) << "decoder_state";
        }
    }
}

// The demo image: header words, the decoded kernel and the flush over it.
TEST(Boot, DecodesTheKernelAndFlushesItsLines) {
    const Image& img = demo_image();
    const Bytes& kernel = demo_kernel();
    const std::uint32_t size = static_cast<std::uint32_t>(kernel.size());
    Boot boot(img);
    ASSERT_EQ(boot.outcome, Outcome::kernel_entry) << boot.board.summary().text();
    EXPECT_TRUE(boot.board.read(KERNEL_BASE, size) == kernel) << "decoded kernel differs";
    const std::uint32_t bss = img.sym("RELOC_END");
    EXPECT_EQ(boot.board.read32(bss + 24), size);
    EXPECT_EQ(boot.board.read32(bss + 4), img.sym("PAYLOAD_START") + 13);
    EXPECT_EQ(boot.board.read32(bss + 0), img.sym("PAYLOAD_END") - img.sym("PAYLOAD_START") - 13);

    // Behind startup's flush of the copy: D then I on each kernel line, and no sync.
    std::vector<TraceEvent> kernel_ops;
    bool after_sync = false;
    for (const auto& e : boot.board.trace()) {
        if (e.kind == EventKind::sync)
            after_sync = true;
        else if (after_sync && e.kind == EventKind::cache)
            kernel_ops.push_back(e);
    }
    EXPECT_TRUE(flushes_lines(kernel_ops, KERNEL_BASE, (size + 31) / 32));
}

// flush_kernel_range, called on the board: every line from the first byte's to the last byte's.
TEST(Boot, FlushKernelRangeLines) {
    const Image& img = demo_image();
    for (std::uint32_t length : {1u, 31u, 32u, 33u, 64u, 65u, 0x9a0000u}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        Options o;
        o.at_link = true;
        Board board(o);
        board.load_container(img.elf());
        ASSERT_EQ(
            board.call(img.sym("flush_kernel_range"), {KERNEL_BASE, length, 0, 0}, img.sym("STACK_TOP") - 16),
            Outcome::returned);
        const std::uint32_t lines = (length + 31) / 32;
        const auto ops = events_of(board.trace(), EventKind::cache);
        ASSERT_TRUE(flushes_lines(ops, KERNEL_BASE, lines));
        EXPECT_EQ(ops.back().address, KERNEL_BASE + 32 * (lines - 1));
        EXPECT_EQ(count_of(board.trace(), EventKind::sync), 0u);
    }
}

// A data error after part of the kernel was decoded: those bytes stay, no cache operation.
TEST(Boot, DataErrorKeepsDecodedBytesAndMakesNoCacheOperation) {
    const Bytes& good = demo_stream();
    Options o;
    o.at_link = true;
    Boot boot(image_with("data_error_half", cut(good, good.size() / 2)), o);
    ASSERT_EQ(boot.outcome, Outcome::spin);
    EXPECT_EQ(boot.board.uart().console, BANNER + DATA_ERROR_TAIL);
    EXPECT_EQ(boot.cache_ops(), 0u);
    const Bytes& kernel = demo_kernel();
    const Bytes decoded = boot.board.read(KERNEL_BASE, 64);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), kernel.begin())) << "first bytes not decoded";
}

// The start line comes after the last cache operation and is the last output before the jump.
TEST(Boot, StartLineIsTheLastOutputBeforeTheJump) {
    const Image& img = demo_image();
    Options o;
    o.stop_at = {img.sym("flush_kernel_range"), img.sym("console_printf")};
    Board board(o);
    board.load_container(img.elf());
    Outcome outcome = board.boot();
    while (outcome == Outcome::stop_address && board.pc() != img.sym("flush_kernel_range"))
        outcome = board.resume();
    ASSERT_EQ(outcome, Outcome::stop_address);
    const std::string before = board.uart().console;
    EXPECT_EQ(before, BANNER + line("Decompressing kernel... done!\n"));
    ASSERT_EQ(board.resume(), Outcome::stop_address);  // the start line's console_printf
    ASSERT_EQ(board.pc(), img.sym("console_printf"));
    const std::size_t after_flush = count_of(board.trace(), EventKind::cache);
    ASSERT_EQ(board.resume(), Outcome::kernel_entry);
    EXPECT_EQ(count_of(board.trace(), EventKind::cache), after_flush)
        << "cache operations after the start line";
    EXPECT_EQ(board.uart().console, before + line("Starting kernel at 80060000...\n\n"));
}

// The hand-off: a0-a3 as given to startup, sp back at STACK_TOP - 16 whose 16 bytes above
// were never written; and the demo kernel's own line shows the arguments.
TEST(Boot, HandOffKeepsTheMonitorArguments) {
    const Image& img = demo_image();
    const std::uint32_t stack_top = img.sym("STACK_TOP");
    const std::array<std::uint32_t, 4> arg_sets[] = {{0, 0, 0, 0},
                                                     {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
                                                     {0x00000002, 0x80f00000, 0x1234abcd, 0x80000001}};
    for (const auto& args : arg_sets) {
        SCOPED_TRACE(testing::Message() << "a0 0x" << std::hex << args[0]);
        Options o;
        o.args = args;
        o.fill = {Fill::Kind::byte, 0xc3, 0};
        Boot boot(img, o);
        ASSERT_EQ(boot.outcome, Outcome::kernel_entry);
        const Registers r = boot.board.registers();
        EXPECT_EQ(r.pc, KERNEL_BASE);
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.a(i), args[i]) << "a" << i;
        EXPECT_EQ(r.sp(), stack_top - 16);
        const Bytes reserve = boot.board.read(stack_top - 16, 16);
        EXPECT_EQ(std::count(reserve.begin(), reserve.end(), 0xc3), 16)
            << "the 16 bytes above sp were written";

        o.run_kernel = true;
        Boot kernel(img, o);
        EXPECT_EQ(kernel.outcome, Outcome::spin);
        char expected[96];
        std::snprintf(expected, sizeof expected, "a0=%08x a1=%08x a2=%08x a3=%08x", args[0], args[1], args[2],
                      args[3]);
        EXPECT_NE(kernel.board.uart().console.find(expected), std::string::npos)
            << kernel.board.uart().console;
    }
}

}  // namespace
