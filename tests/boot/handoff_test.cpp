// The hand-off to the kernel: what the boot monitor left in s0-s7, fp, gp, k0,
// k1 and a0-a3 reaches the kernel's entry unchanged, with sp back at
// STACK_TOP - 16, on both entry paths; and the comparison names a register
// overwritten just before the jump.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "boot.h"

namespace {

using namespace brevlon::board;
using namespace brevlon::testing;

// The registers that the loader must not touch for the kernel: the
// callee-saved ones and those the ABI reserves.
const char* const KEPT[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "fp", "gp", "k0", "k1"};

unsigned number_of(const std::string& name) {
    const auto n = register_number(name);
    if (!n) throw std::runtime_error("no register " + name);
    return *n;
}

// A value at the kernel's entry, by register.
struct Expected {
    std::string name;
    unsigned number;
    std::uint32_t value;
};

struct Mismatch {
    std::string name;
    std::uint32_t expected, got;
};

std::vector<Mismatch> mismatches(const Registers& r, const std::vector<Expected>& expected) {
    std::vector<Mismatch> out;
    for (const auto& e : expected)
        if (r.gpr[e.number] != e.value) out.push_back({e.name, e.value, r.gpr[e.number]});
    return out;
}

std::string text(const std::vector<Mismatch>& m) {
    std::ostringstream o;
    for (const auto& x : m)
        o << "\n  " << x.name << ": expected " << hex(x.expected) << ", got " << hex(x.got);
    return o.str();
}

// The boot monitor's entry state: a0-a3 at random from `seed`, the kept
// registers a distinct value each, none of them 0 or an address the loader uses.
struct MonitorEntry {
    Options options;
    std::vector<Expected> at_kernel;  // the kept registers, a0-a3 and sp

    MonitorEntry(const Image& img, bool at_link, std::uint64_t seed) {
        options.at_link = at_link;
        std::mt19937_64 rng(seed);
        for (auto& a : options.args) a = std::uint32_t(rng());
        for (const char* name : KEPT) {
            const unsigned n = number_of(name);
            const std::uint32_t value = 0xa5000000u ^ (n * 0x01010101u);
            options.entry_regs[n] = value;
            at_kernel.push_back({name, n, value});
        }
        for (unsigned i = 0; i < 4; ++i)
            at_kernel.push_back({"a" + std::to_string(i), 4 + i, options.args[i]});
        at_kernel.push_back({"sp", 29, img.sym("STACK_TOP") - 16});
    }
};

struct HandOffCase {
    const char* name;
    bool realistic;  // the benchmark's kernel-sized payload, else the demo image
    bool at_link;
    std::uint64_t seed;
};
void PrintTo(const HandOffCase& c, std::ostream* out) { *out << c.name; }

class HandOff : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOff, KernelEntryHasTheMonitorsRegisters) {
    const HandOffCase& c = GetParam();
    const auto& realistic = realistic_image();
    if (c.realistic && !realistic) GTEST_SKIP() << "the build made no realistic image";
    const Image& img = c.realistic ? *realistic : demo_image();
    SCOPED_TRACE(::testing::Message() << "a0-a3 from seed 0x" << std::hex << c.seed);
    const MonitorEntry entry(img, c.at_link, c.seed);

    Board b(entry.options);
    b.load_container(img.elf());
    ASSERT_EQ(to_string(b.boot()), std::string("kernel_entry")) << b.summary().text();
    ASSERT_EQ(hex(b.pc()), hex(KERNEL_BASE));
    const auto wrong = mismatches(b.registers(), entry.at_kernel);
    EXPECT_TRUE(wrong.empty()) << "registers at the kernel's entry:" << text(wrong);
}

INSTANTIATE_TEST_SUITE_P(
    Boot, HandOff,
    ::testing::Values(HandOffCase{"demo_image_at_kernel_base", false, false, 0x4a0f2026},
                      HandOffCase{"demo_image_at_link", false, true, 0x4a0f2027},
                      HandOffCase{"realistic_image_at_kernel_base", true, false, 0x4a0f2028},
                      HandOffCase{"realistic_image_at_link", true, true, 0x4a0f2029}),
    [](const auto& info) { return std::string(info.param.name); });

// The jump into the kernel: the `jr` in boot_kernel whose delay slot moves a
// register into sp. boot_kernel ends where the next symbol begins.
std::optional<std::uint32_t> handoff_jump(const Image& img) {
    const std::uint32_t begin = img.sym("boot_kernel");
    std::uint32_t end = LINK_BASE + std::uint32_t(img.flat.size());
    for (const auto& [name, value] : img.symbols)
        if (value > begin && value < end) end = value;
    // end lies within the flat image, so every word read below is inside it.
    auto word = [&](std::uint32_t at) { return big_endian32(&img.flat[at - LINK_BASE]); };
    constexpr std::uint32_t JR_MASK = 0xfc1ff83fu, JR = 0x00000008u;  // jr rs (any hint)
    constexpr std::uint32_t MOVE_MASK = 0xfc1fffffu;                  // addu/or rd, rs, zero
    constexpr std::uint32_t ADDU_SP = 29u << 11 | 0x21u, OR_SP = 29u << 11 | 0x25u;
    for (std::uint32_t at = begin; at + 8 <= end; at += 4) {
        const std::uint32_t slot = word(at + 4) & MOVE_MASK;
        if ((word(at) & JR_MASK) == JR && (slot == ADDU_SP || slot == OR_SP)) return at;
    }
    return std::nullopt;
}

// Stopped at the jump, one register is given another value: the comparison
// must name exactly that register with both values, on both paths.
TEST(HandOffCheck, NamesTheRegisterOverwrittenBeforeTheJump) {
    const Image& img = demo_image();
    const auto jump = handoff_jump(img);
    ASSERT_TRUE(jump) << "no jr with a move to sp in its delay slot in boot_kernel";
    for (bool at_link : {false, true}) {
        const MonitorEntry entry(img, at_link, 0x4a0f2030);
        for (const Expected& target : entry.at_kernel) {
            if (target.name == "sp") continue;  // set by the jump's delay slot
            SCOPED_TRACE(target.name + (at_link ? ", entered at LINK_BASE" : ", entered at KERNEL_BASE"));
            Options o = entry.options;
            o.stop_at = {*jump};
            Board b(o);
            b.load_container(img.elf());
            ASSERT_EQ(to_string(b.boot()), std::string("stop_address")) << b.summary().text();
            // Control: a0-a3 are loaded already; only sp, set by the delay slot, differs.
            const auto before = mismatches(b.registers(), entry.at_kernel);
            ASSERT_TRUE(before.size() == 1 && before[0].name == "sp") << "before the jump:" << text(before);
            const std::uint32_t seeded = ~target.value;
            b.set_reg(target.number, seeded);
            ASSERT_EQ(to_string(b.resume()), std::string("kernel_entry")) << b.summary().text();
            const auto wrong = mismatches(b.registers(), entry.at_kernel);
            ASSERT_EQ(wrong.size(), 1u) << text(wrong);
            EXPECT_EQ(wrong[0].name, target.name);
            EXPECT_EQ(hex(wrong[0].expected), hex(target.value));
            EXPECT_EQ(hex(wrong[0].got), hex(seeded));
        }
    }
}

}  // namespace
