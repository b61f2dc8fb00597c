// startup on the emulated board, on both of its paths: entered at KERNEL_BASE
// (it copies itself to LINK_BASE) and entered at LINK_BASE (it does not move).
// Each run stops at boot_kernel's first instruction.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "image.h"
#include "trace.h"

namespace {

using namespace brevlon::board;
using brevlon::testing::demo_image;
using brevlon::testing::events_of;
using brevlon::testing::flushes_lines;
using brevlon::testing::Image;

struct StartupRun {
    Board board;
    Outcome outcome;
    explicit StartupRun(Options options) : board(with_stop(options)) {
        board.load_container(demo_image().elf());
        outcome = board.boot();
    }
    static Options with_stop(Options options) {
        options.stop_at.push_back(demo_image().sym("boot_kernel"));
        return options;
    }
    std::vector<TraceEvent> events(EventKind kind) const { return events_of(board.trace(), kind); }
};

Options filled(bool at_link, std::uint64_t seed = 1) {
    Options o;
    o.at_link = at_link;
    o.fill = {Fill::Kind::random, 0, seed};
    return o;
}

// The coprocessor-0 writes, in order, for several entry values of Status and Config.K0.
TEST(Startup, Coprocessor0WritesInOrder) {
    struct Case {
        std::uint32_t status_in, status_out;
        unsigned k0_in;
    };
    const Case cases[] = {
        {0x00400004, 0x10400000, 2},  // BEV and ERL
        {0x0040ff17, 0x1040ff00, 7},  // BEV, IM7-0, KSU 2, ERL, EXL, IE
        {0x00000000, 0x10000000, 0},
        {0x10400000, 0x10400000, 3},  // already as wanted
    };
    for (bool at_link : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "at_link " << at_link << " status 0x" << std::hex
                                            << c.status_in << " K0 " << c.k0_in);
            Options o = filled(at_link);
            o.status = c.status_in;
            o.config_k0 = c.k0_in;
            // Stop at startup's first instruction to see what the boot monitor left.
            const std::uint32_t entry = at_link ? LINK_BASE : KERNEL_BASE;
            o.stop_at.push_back(entry);
            StartupRun run(o);
            ASSERT_EQ(run.outcome, Outcome::stop_address);
            ASSERT_EQ(run.board.pc(), entry);
            const std::uint32_t config_in = run.board.read_cp0(CP0_CONFIG);
            ASSERT_EQ(config_in & 7, c.k0_in);
            ASSERT_EQ(run.board.cp0_status(), c.status_in);
            ASSERT_EQ(run.board.resume(), Outcome::stop_address) << run.board.summary().text();
            ASSERT_EQ(run.board.pc(), demo_image().sym("boot_kernel"));
            const auto writes = run.events(EventKind::mtc0);
            const std::vector<std::pair<unsigned, std::uint32_t>> expected = {
                {CP0_WATCHLO, 0},
                {CP0_WATCHHI, 0},
                {CP0_CAUSE, 0},
                {CP0_STATUS, c.status_out},
                {CP0_CONFIG, (config_in & ~7u) | 3},
                {CP0_COUNT, 0},
                {CP0_COMPARE, 0}};
            ASSERT_EQ(writes.size(), expected.size());
            for (std::size_t i = 0; i < writes.size(); ++i) {
                EXPECT_EQ(writes[i].reg, expected[i].first) << "write " << i;
                EXPECT_EQ(writes[i].sel, 0u) << "write " << i;
                EXPECT_EQ(writes[i].value, expected[i].second)
                    << "write " << i << " to CP0 " << writes[i].reg;
            }
            EXPECT_EQ(run.board.cp0_status(), c.status_out);
            EXPECT_EQ(run.board.read_cp0(CP0_CONFIG), (config_in & ~7u) | 3);
            // ehb after the Status write and after Compare; the timer registers come after Config.
            EXPECT_EQ(run.events(EventKind::ehb).size(), 2u);
        }
    }
}

TEST(Startup, RelocatesFromKernelBaseAndFlushesTheCopy) {
    const Image& img = demo_image();
    const std::uint32_t size = static_cast<std::uint32_t>(img.flat.size());
    const std::uint32_t reloc_end = img.sym("RELOC_END");
    StartupRun run(filled(false, 7));
    ASSERT_EQ(run.outcome, Outcome::stop_address) << run.board.summary().text();
    EXPECT_EQ(run.board.pc(), img.sym("boot_kernel"));

    // The copy: the flat image, then whatever lay behind the run copy, up to RELOC_END.
    EXPECT_TRUE(run.board.read(LINK_BASE, size) == img.flat) << "link copy differs from the flat image";
    const std::size_t behind = reloc_end - LINK_BASE - size;
    EXPECT_TRUE(run.board.read(LINK_BASE + size, behind) == run.board.read(KERNEL_BASE + size, behind));

    // Each line of the copy gets Hit_Writeback_Inv_D, then Hit_Invalidate_I, in ascending
    // order; one sync follows the last of them, and nothing else comes between.
    std::vector<TraceEvent> maintenance;
    for (const auto& e : run.board.trace())
        if (e.kind == EventKind::cache || e.kind == EventKind::sync) maintenance.push_back(e);
    const std::uint32_t lines = (reloc_end - LINK_BASE) / 32;
    ASSERT_EQ(maintenance.size(), 2 * lines + 1);
    EXPECT_TRUE(flushes_lines(std::span(maintenance).first(2 * lines), LINK_BASE, lines));
    EXPECT_EQ(maintenance.back().kind, EventKind::sync);
    EXPECT_EQ(run.board.summary().syncs, 1u);
    // Maintenance runs in the run copy, before the jump to the link address.
    EXPECT_LT(maintenance.back().pc, LINK_BASE);
    EXPECT_GE(maintenance.back().pc, KERNEL_BASE);
}

TEST(Startup, InPlaceMakesNoCopyNoCacheOperationNoSync) {
    const Image& img = demo_image();
    const std::uint32_t size = static_cast<std::uint32_t>(img.flat.size());
    const std::uint32_t reloc_end = img.sym("RELOC_END");
    Options o = filled(true, 9);
    Board before(o);
    before.load_container(demo_image().elf());
    const auto unstored = before.read(LINK_BASE + size, reloc_end - LINK_BASE - size);

    StartupRun run(o);
    ASSERT_EQ(run.outcome, Outcome::stop_address) << run.board.summary().text();
    EXPECT_EQ(run.board.pc(), img.sym("boot_kernel"));
    EXPECT_TRUE(run.events(EventKind::cache).empty());
    EXPECT_TRUE(run.events(EventKind::sync).empty());
    EXPECT_TRUE(run.board.read(LINK_BASE + size, unstored.size()) == unstored)
        << "memory behind the image was written";
    // ra: the link address of the instruction behind the bal's delay slot.
    const std::uint32_t ra = run.board.registers().ra();
    EXPECT_EQ(run.board.read32(ra - 8) >> 16, 0x0411u) << "ra 0x" << std::hex << ra;
}

// On both paths: the BSS cleared whatever it held, the stack pointer at STACK_TOP - 16
// with the 16 bytes above it untouched, a0-a3 as the boot monitor set them.
TEST(Startup, LeavesBssStackAndArguments) {
    const Image& img = demo_image();
    const std::uint32_t bss = img.sym("RELOC_END"), stack_top = img.sym("STACK_TOP");
    ASSERT_EQ(img.sym("BSS_END"), bss + 32);
    ASSERT_EQ(stack_top, bss + 32 + 8192);
    const std::array<std::uint32_t, 4> arg_sets[] = {{0, 0, 0, 0},
                                                     {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
                                                     {0x12345678, 0x80002000, 0xdeadbeef, 1}};
    std::uint64_t seed = 100;
    for (bool at_link : {false, true}) {
        for (const auto& args : arg_sets) {
            SCOPED_TRACE(testing::Message() << "at_link " << at_link << " a0 0x" << std::hex << args[0]);
            for (Fill fill : {Fill{Fill::Kind::byte, 0xa5, 0}, Fill{Fill::Kind::random, 0, ++seed}}) {
                Options o;
                o.at_link = at_link;
                o.fill = fill;
                o.args = args;
                Board before(o);
                before.load_container(demo_image().elf());
                const auto reserve = before.read(stack_top - 16, 16);

                StartupRun run(o);
                ASSERT_EQ(run.outcome, Outcome::stop_address) << run.board.summary().text();
                for (std::uint32_t w = 0; w < 8; ++w)
                    EXPECT_EQ(run.board.read32(bss + 4 * w), 0u) << "BSS word " << w;
                const Registers r = run.board.registers();
                EXPECT_EQ(r.sp(), stack_top - 16);
                EXPECT_TRUE(run.board.read(stack_top - 16, 16) == reserve);
                for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.a(i), args[i]) << "a" << i;
            }
        }
    }
}

}  // namespace
