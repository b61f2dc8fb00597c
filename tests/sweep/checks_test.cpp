// The store and coherence checkers on the real image: normal boots pass them on
// both paths, and each seeded fault (an instruction of the image patched in RAM
// before the boot) is caught and named.
#include <gtest/gtest.h>

#include <vector>

#include "boot.h"
#include "loader/decoder.h"

namespace {

using namespace brevlon::board;
using namespace brevlon::testing;

Options checked(const Image& img, bool at_link) {
    Options o;
    o.at_link = at_link;
    o.check_map = img.layout;
    o.check_coherence = true;
    return o;
}

std::string where(bool at_link) { return at_link ? "entered at LINK_BASE" : "entered at KERNEL_BASE"; }

// `kernel`, when given, is what the boot must leave at KERNEL_BASE.
void expect_clean_boot(const Image& img, std::uint32_t kernel_size, const Bytes* kernel = nullptr) {
    for (bool at_link : {false, true}) {
        SCOPED_TRACE(where(at_link));
        Board b(checked(img, at_link));
        b.load_container(img.elf());
        EXPECT_EQ(to_string(b.boot()), std::string("kernel_entry")) << b.summary().text();
        EXPECT_FALSE(b.violation()) << b.violation()->text();
        EXPECT_EQ(b.uart().console, BANNER + SUCCESS_TAIL);
        ASSERT_TRUE(b.loader_map());
        EXPECT_EQ(b.loader_map()->kernel().size(), kernel_size) << b.loader_map()->text();
        EXPECT_EQ(b.phase(), Phase::kernel);
        if (kernel) {
            EXPECT_TRUE(b.read(KERNEL_BASE, kernel_size) == *kernel) << "decoded kernel differs";
        }
        // Every line of the kernel is coherent at the hand-off.
        for (std::uint32_t a = KERNEL_BASE; a < KERNEL_BASE + kernel_size; a += 32)
            if (b.line_state(a) != LineState::clean) {
                ADD_FAILURE() << "line " << hex(a) << " is " << to_string(b.line_state(a));
                break;
            }
    }
}

TEST(Checks, DemoImageBootsCleanOnBothPaths) {
    const Bytes& stream = brevlon::testing::demo_stream();
    const auto size = PayloadHeader::parse(stream).kernel_size;
    expect_clean_boot(demo_image(), size);
    // Its workspace is the one of its properties byte (lc + lp from the header).
    Board b(checked(demo_image(), false));
    b.load_container(demo_image().elf());
    b.boot();
    const std::uint32_t counters = 1846 + (768u << (stream[0] % 9 + stream[0] % 45 / 9));
    EXPECT_EQ(b.loader_map()->workspace().size(), 4 * counters);
}

// The tree's own image, whatever kernel it was configured for, leaves in RAM
// what its stream holds, decoded here by the loader's own decoder.
TEST(Checks, ConfiguredImageBootsCleanOnBothPaths) {
    const Bytes& stream = configured_stream();
    const PayloadHeader header = PayloadHeader::parse(stream);
    Bytes kernel(header.accepted() ? header.kernel_size : 0);
    std::vector<std::uint32_t> workspace(brevlon::workspace_counters(header.lc(), header.lp()));
    const DecoderState state{header.lc(), header.lp(), header.properties / 45u, 0};
    std::uint32_t written = 0;
    const bool decodes =
        header.accepted() &&
        brevlon::decode_stream(state, workspace.data(), stream.data() + brevlon::LZMA_HEADER_BYTES,
                               static_cast<std::uint32_t>(stream.size() - brevlon::LZMA_HEADER_BYTES),
                               kernel.data(), header.kernel_size, &written) == DecodeOutcome::success &&
        written == header.kernel_size;
    if (!decodes) GTEST_SKIP() << "the configured stream does not decode to its size (the payload check is off)";
    expect_clean_boot(configured_image(), header.kernel_size, &kernel);
}

TEST(Checks, RealisticImageBootsCleanOnBothPaths) {
    const auto& img = realistic_image();
    if (!img) GTEST_SKIP() << "no realistic image in " << BREVLON_REALISTIC_DIR;
    const auto stream = brevlon::testing::read_bytes(img->dir + "/payload.lzma");
    expect_clean_boot(*img, PayloadHeader::parse(stream).kernel_size);
}

TEST(Checks, KernelRunsUncheckedAfterItsEntry) {
    // The demo kernel takes a stack of its own, outside the loader's map.
    Options o = checked(demo_image(), false);
    o.run_kernel = true;
    o.budget = 10'000'000;
    Board b(o);
    b.load_container(demo_image().elf());
    EXPECT_EQ(to_string(b.boot()), std::string("spin")) << b.summary().text();
    EXPECT_FALSE(b.violation()) << b.violation()->text();
    EXPECT_EQ(b.phase(), Phase::kernel);
}

// A board with the demo image loaded and one instruction of its run copy
// rewritten. `pattern` finds the instruction within `words` words of `symbol`.
struct Seeded {
    Board board;
    std::uint32_t link_pc = 0;  // the patched instruction's link address
    std::uint32_t original = 0;

    Seeded(bool at_link, const std::string& symbol, unsigned words, std::uint32_t mask, std::uint32_t value,
           std::uint32_t (*patch)(std::uint32_t))
        : board(checked(demo_image(), at_link)) {
        const Image& img = demo_image();
        board.load_container(img.elf());
        const std::uint32_t from = in_run_copy(img.sym(symbol), at_link);
        const auto at = find_word(board, from, words, mask, value);
        if (!at)
            throw std::runtime_error("instruction pattern " + hex(value) + "/" + hex(mask) +
                                     " not found within " + std::to_string(words) + " words of " + symbol);
        original = board.read32(*at);
        board.write32(*at, patch(original));
        link_pc = *at - run_base(at_link) + LINK_BASE;
    }
};

constexpr std::uint32_t IMM_MASK = 0xffff0000u;
constexpr std::uint32_t ADDIU_A1_A1 = 0x24a50000u;  // addiu a1, a1, imm
constexpr std::uint32_t SW_ZERO_0 = 0xac000000u;    // sw zero, 0(base): with mask 0xfc1fffff
constexpr std::uint32_t OP_MASK = 0xfc000000u;
constexpr std::uint32_t OP_SW = 0xac000000u, OP_SB = 0xa0000000u, OP_CACHE = 0xbc000000u;
constexpr std::uint32_t CACHE_OP_MASK = 0xfc1f0000u;  // opcode and op field

TEST(Checks, FlushOneLineShortLeavesTheKernelsLastLineStale) {
    const auto size = PayloadHeader::parse(brevlon::testing::demo_stream()).kernel_size;
    const std::uint32_t last_line = (KERNEL_BASE + size - 1) & ~31u;
    for (bool at_link : {false, true}) {
        SCOPED_TRACE(where(at_link));
        // last := start + length - 1 - 32: the loop stops one line early.
        Seeded s(at_link, "flush_kernel_range", 8, 0xffffffffu, ADDIU_A1_A1 | 0xffffu,
                 [](std::uint32_t) { return ADDIU_A1_A1 | 0xffdfu; });
        EXPECT_EQ(to_string(s.board.boot()), std::string("check_failed")) << s.board.summary().text();
        ASSERT_TRUE(s.board.violation());
        const Violation& v = *s.board.violation();
        EXPECT_EQ(v.kind, CheckKind::coherence) << v.text();
        EXPECT_EQ(hex(v.address), hex(last_line)) << v.text();
        EXPECT_EQ(v.line, LineState::stale) << v.text();
        EXPECT_EQ(hex(v.pc), hex(KERNEL_BASE)) << v.text();
        EXPECT_EQ(v.phase, Phase::boot_flow) << v.text();
        EXPECT_NE(s.board.summary().json().find("\"kind\":\"coherence\""), std::string::npos);
    }
}

TEST(Checks, InstructionCacheInvalidatedBeforeTheWriteBackLeavesLinesWrittenBack) {
    const Image& img = demo_image();
    struct Case {
        const char* name;
        const char* routine;  // whose Hit_Writeback_Inv_D and Hit_Invalidate_I are swapped
        unsigned words;
        bool at_link;
        std::uint32_t line, pc;  // the first line found written back, and the block entered
        Phase phase;
    };
    const std::uint32_t boot_kernel = img.sym("boot_kernel");
    const Case cases[] = {
        {"kernel_range", "flush_kernel_range", 16, false, KERNEL_BASE, KERNEL_BASE, Phase::boot_flow},
        {"kernel_range_at_link", "flush_kernel_range", 16, true, KERNEL_BASE, KERNEL_BASE, Phase::boot_flow},
        // The copy's flush: boot_kernel, the first code run at its link address.
        {"image_range", "startup", 80, false, boot_kernel & ~31u, boot_kernel, Phase::startup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(checked(img, c.at_link));
        b.load_container(img.elf());
        const std::uint32_t from = in_run_copy(img.sym(c.routine), c.at_link);
        const auto d = find_word(b, from, c.words, CACHE_OP_MASK, OP_CACHE | (0x15u << 16));
        ASSERT_TRUE(d) << "no Hit_Writeback_Inv_D in " << c.routine;
        const auto i = find_word(b, *d, 4, CACHE_OP_MASK, OP_CACHE | (0x10u << 16));
        ASSERT_TRUE(i) << "no Hit_Invalidate_I right behind it";
        const std::uint32_t dw = b.read32(*d), iw = b.read32(*i);
        b.write32(*d, iw);
        b.write32(*i, dw);
        EXPECT_EQ(to_string(b.boot()), std::string("check_failed")) << b.summary().text();
        ASSERT_TRUE(b.violation());
        const Violation& v = *b.violation();
        EXPECT_EQ(v.kind, CheckKind::coherence) << v.text();
        EXPECT_EQ(v.line, LineState::written_back) << v.text();
        EXPECT_EQ(hex(v.address), hex(c.line)) << v.text();
        EXPECT_EQ(hex(v.pc), hex(c.pc)) << v.text();
        EXPECT_EQ(v.phase, c.phase) << v.text();
    }
}

TEST(Checks, StoresOutsideTheMapAreCaughtWithTheirPcAndPhase) {
    const Image& img = demo_image();
    const LoaderLayout& l = img.layout;
    struct Case {
        const char* name;
        const char* symbol;
        unsigned words;
        std::uint32_t mask, value;
        std::uint32_t (*patch)(std::uint32_t);
        Phase phase;
        bool uart;
    };
    const Case cases[] = {
        // stream_read_byte's first store lands 256 bytes lower, inside the image.
        {"stream_read_byte_store_moved", "stream_read_byte", 12, OP_MASK, OP_SW,
         [](std::uint32_t w) { return (w & IMM_MASK) | ((w - 0x100u) & 0xffffu); }, Phase::boot_flow, false},
        // The BSS clear starts 32 bytes high, in the stack, which start-up must not write.
        {"bss_clear_moved_into_the_stack", "startup", 80, 0xfc1fffffu, SW_ZERO_0,
         [](std::uint32_t w) { return w | 32u; }, Phase::startup, false},
        // A byte store to the THR: only 32-bit stores are allowed there.
        {"uart_byte_store", "console_put_char", 12, OP_MASK, OP_SW,
         [](std::uint32_t w) { return (w & ~OP_MASK) | OP_SB; }, Phase::boot_flow, true},
    };
    for (const auto& c : cases) {
        for (bool at_link : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + where(at_link));
            Seeded s(at_link, c.symbol, c.words, c.mask, c.value, c.patch);
            EXPECT_EQ(to_string(s.board.boot()), std::string("check_failed")) << s.board.summary().text();
            ASSERT_TRUE(s.board.violation());
            const Violation& v = *s.board.violation();
            EXPECT_EQ(v.kind, CheckKind::store) << v.text();
            EXPECT_EQ(v.phase, c.phase) << v.text();
            EXPECT_EQ(v.uart, c.uart) << v.text();
            // Start-up runs at the run address, the rest at link addresses.
            const std::uint32_t pc =
                c.phase == Phase::startup ? s.link_pc - LINK_BASE + run_base(at_link) : s.link_pc;
            EXPECT_EQ(hex(v.pc), hex(pc)) << v.text();
            const LoaderMap& m = *s.board.loader_map();
            if (c.uart) {
                EXPECT_EQ(hex(v.address), hex(UART_BASE)) << v.text();
                EXPECT_EQ(v.size, 1u) << v.text();
            } else if (c.phase == Phase::startup) {
                EXPECT_EQ(hex(v.address), hex(l.bss_end)) << v.text();
            } else {
                EXPECT_TRUE(m.copy().contains(v.address, v.size)) << v.text() << "\n" << m.text();
                EXPECT_EQ(v.size, 4u) << v.text();
            }
        }
    }
}

}  // namespace
