// The board's store and coherence checks, fed their events directly (no emulator).
#include "checks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "mips.hpp"
#include "uart.hpp"

namespace {

using namespace brevlon::board;

// Gives the eight zero-padded digits of an address without a prefix, so a failed comparison prints
// 80a01000 and not a decimal number; buf has room for them and the terminating null.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// A small loader: copy [LINK_BASE, 0x80a01000), BSS to 0x80a01020, stack to
// 0x80a03010 (16 bytes below STACK_TOP), a workspace for lc 3 up to 0x80a0acf8, and
// a kernel of 64 KiB; boot_kernel at 0x80a00100.
constexpr std::uint32_t RELOC_END = 0x80a01000, BSS_END = 0x80a01020, STACK_TOP = 0x80a03020;
// WORKSPACE_END - STACK_TOP is 0x7cd8, or 31960 bytes: (1846 + (768 << 3)) four-byte
// probabilities, the LZMA count for lc + lp = 3. The map derives this end from the header's
// properties byte, so changing that byte in small_map moves the end.
constexpr std::uint32_t BOOT_KERNEL = 0x80a00100, WORKSPACE_END = 0x80a0acf8, KERNEL_END = 0x80070000;
constexpr std::uint32_t RAM_SIZE = 16u << 20;
constexpr std::uint32_t RAM_END = RAM_BASE + RAM_SIZE;
constexpr std::uint32_t LINE = Checker::LINE;

LoaderMap small_map() {
    LoaderLayout l;
    l.reloc_end = RELOC_END, l.bss_end = BSS_END, l.stack_top = STACK_TOP;
    l.boot_kernel = BOOT_KERNEL;
    // The payload is the header alone, with no compressed data behind it; the map needs just the
    // layout and these header bytes.
    l.payload_start = 0x80a00200, l.payload_end = 0x80a00200 + LOADER_HEADER_SIZE;
    // The LZMA-alone header: properties lc 3, then the kernel's size at bytes 5-8, little-endian.
    std::vector<std::uint8_t> header(LOADER_HEADER_SIZE, 0);
    // The byte packs (pb * 5 + lp) * 9 + lc. 0x5d is 93, so lc = 93 % 9 = 3, lp = 10 % 5 = 0 and
    // pb = 10 / 5 = 2.
    header[0] = 0x5d;
    // The size 0x10000 becomes the bytes 00 00 01 00. Bytes 9-12, the upper half of the 64-bit
    // size, keep the zeros the vector was filled with.
    for (unsigned i = 0; i < 4; ++i) header[5 + i] = std::uint8_t((KERNEL_END - KERNEL_BASE) >> (8 * i));
    return make_loader_map(l, header);
}

// A checker over RAM of its own that counts how often it reports a violation.
struct Checked {
    // Declared ahead of checker because members are initialised in declaration order: the checker
    // is constructed over this RAM, which must exist by then.
    std::vector<std::uint8_t> ram;
    unsigned reports = 0;
    // Its callback captures this, so a copied or moved Checked would still count in the object it
    // came from. Keep each one where it was constructed.
    Checker checker;

    // Starts the checker at once: with a map a test begins in Phase::startup, with nullopt in
    // Phase::unchecked. relocating says whether start-up may write the copy at LINK_BASE.
    Checked(bool coherence, std::optional<LoaderMap> map, bool relocating = true,
            std::uint32_t ram_size = RAM_SIZE)
        : ram(ram_size, 0), checker(ram, coherence, [this] { ++reports; }) {
        checker.start(std::move(map), relocating);
    }
    // Stores big-endian, the board's byte order: 0x24020001 lands as 24 02 00 01. There is no
    // bounds check, so the address must lie at least 4 bytes below the end of ram.
    void put_word(std::uint32_t address, std::uint32_t w) {
        for (unsigned i = 0; i < 4; ++i) ram[address - RAM_BASE + i] = std::uint8_t(w >> (24 - 8 * i));
    }
    // Runs a block at boot_kernel: the boot flow begins.
    void enter_boot_flow() { ASSERT_TRUE(checker.block(BOOT_KERNEL, 16, false)); }
    // Maintains the line of address as the loader does before running code there.
    void write_back_and_invalidate(std::uint32_t address) {
        // The order matters. New code must reach memory from the data cache before the instruction
        // cache drops its old copy, and the checker leaves a line stale or merely written back
        // when the two are swapped.
        checker.cache(CACHE_HIT_WRITEBACK_INV_D, address);
        checker.cache(CACHE_HIT_INVALIDATE_I, address);
    }
};

// Each case gets a fresh checker, since a violation sticks, and is led to its phase by running
// blocks before its one store. Coherence is off, so nothing but the store check can report.
TEST(Checker, StoresLandOnlyInTheRegionsOfThePhase) {
    struct Case {
        const char* name;
        Phase phase;  // startup, boot_flow or kernel
        bool relocating;
        std::uint32_t address;
        unsigned size;
        bool allowed;
        // Why a store is refused: unmapped where no RAM or device answers, uart for a UART
        // register or access size that is not allowed. Both stay false for RAM that is closed in
        // the phase.
        bool unmapped = false, uart = false;
    };
    // The pairs around each end show that regions are half-open and must hold the whole store. The
    // word at BSS_END - 2 covers 0x80a0101e to 0x80a01021, so its last two bytes are outside and
    // it is refused, though it starts in BSS.
    const Case cases[] = {
        {"startup_bss_first_byte", Phase::startup, true, RELOC_END, 1, true},
        {"startup_bss_last_word", Phase::startup, true, BSS_END - 4, 4, true},
        {"startup_word_across_bss_end", Phase::startup, true, BSS_END - 2, 4, false},
        {"startup_copy_when_relocating", Phase::startup, true, LINK_BASE, 4, true},
        {"startup_copy_last_word", Phase::startup, true, RELOC_END - 4, 4, true},
        {"startup_copy_at_link", Phase::startup, false, LINK_BASE, 4, false},
        {"startup_stack", Phase::startup, true, BSS_END, 4, false},
        {"startup_kernel", Phase::startup, true, KERNEL_BASE, 4, false},
        {"startup_thr_word", Phase::startup, true, UART_BASE + UART_THR, 4, false, false, true},
        {"startup_unmapped", Phase::startup, true, 0x90000000, 4, false, true, false},
        {"flow_bss", Phase::boot_flow, false, RELOC_END, 4, true},
        {"flow_stack_last_word", Phase::boot_flow, false, STACK_TOP - 20, 4, true},
        {"flow_stack_reserve", Phase::boot_flow, false, STACK_TOP - 16, 4, false},
        {"flow_workspace_first_word", Phase::boot_flow, false, STACK_TOP, 4, true},
        {"flow_workspace_last_word", Phase::boot_flow, false, WORKSPACE_END - 4, 4, true},
        {"flow_past_the_workspace", Phase::boot_flow, false, WORKSPACE_END, 4, false},
        {"flow_kernel_first_byte", Phase::boot_flow, false, KERNEL_BASE, 1, true},
        {"flow_kernel_last_word", Phase::boot_flow, false, KERNEL_END - 4, 4, true},
        {"flow_past_the_kernel", Phase::boot_flow, false, KERNEL_END, 4, false},
        {"flow_below_the_kernel", Phase::boot_flow, false, KERNEL_BASE - 4, 4, false},
        {"flow_copy", Phase::boot_flow, true, RELOC_END - 4, 4, false},
        {"flow_thr_word", Phase::boot_flow, false, UART_BASE + UART_THR, 4, true},
        {"flow_thr_byte", Phase::boot_flow, false, UART_BASE + UART_THR, 1, false, false, true},
        {"flow_other_uart_register", Phase::boot_flow, false, UART_BASE + UART_LSR, 4, false, false, true},
        {"flow_last_uart_word", Phase::boot_flow, false, UART_BASE + UART_PAGE_SIZE - 4, 4, false, false,
         true},
        {"flow_past_ram", Phase::boot_flow, false, RAM_END, 4, false, true, false},
        {"flow_below_ram", Phase::boot_flow, false, RAM_BASE - 4, 4, false, true, false},
        {"kernel_anything", Phase::kernel, false, LINK_BASE, 4, true},
        {"kernel_unmapped", Phase::kernel, false, 0x90000000, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checked t(false, small_map(), c.relocating);
        if (c.phase != Phase::startup) t.enter_boot_flow();
        if (c.phase == Phase::kernel) {
            // The last argument marks the kernel's entry and is what changes the phase; the
            // address alone does not.
            ASSERT_TRUE(t.checker.block(KERNEL_BASE, 16, true));
        }
        // A failed assertion inside enter_boot_flow returns from that helper only, so the phase is
        // confirmed here before the store is judged.
        ASSERT_EQ(t.checker.phase(), c.phase);
        t.checker.store(c.address, c.size);
        ASSERT_EQ(t.checker.violation().has_value(), !c.allowed)
            << (t.checker.violation() ? t.checker.violation()->text() : "no violation");
        // The callback runs once for a refused store and not at all for an allowed one.
        EXPECT_EQ(t.reports, c.allowed ? 0u : 1u);
        if (c.allowed) continue;
        const Violation& v = *t.checker.violation();
        EXPECT_EQ(v.kind, CheckKind::store);
        EXPECT_EQ(v.phase, c.phase);
        EXPECT_EQ(hex(v.address), hex(c.address));
        EXPECT_EQ(v.size, c.size);
        EXPECT_EQ(v.unmapped, c.unmapped) << v.text();
        EXPECT_EQ(v.uart, c.uart) << v.text();
    }
    // Where RAM ends inside a region of the map, the rest of the region holds nothing.
    const std::uint32_t short_ram = 0xa08000;
    // RAM now ends at 0x80a08000, inside the workspace that runs from 0x80a03020 to 0x80a0acf8.
    // The word at 0x80a07ffc is therefore allowed, while the next is in the region but has no
    // memory behind it.
    Checked t(false, small_map(), false, short_ram);
    t.enter_boot_flow();
    t.checker.store(RAM_BASE + short_ram - 4, 4);
    EXPECT_FALSE(t.checker.violation());
    t.checker.store(RAM_BASE + short_ram, 4);
    ASSERT_TRUE(t.checker.violation());
    EXPECT_TRUE(t.checker.violation()->unmapped) << t.checker.violation()->text();
}

TEST(Checker, StoresAreUncheckedWithoutAMap) {
    // Coherence is on, but the stores below come after the only block, so the lines they make
    // stale are never run and cannot raise a violation.
    Checked t(true, std::nullopt);
    EXPECT_EQ(t.checker.phase(), Phase::unchecked);
    ASSERT_TRUE(t.checker.block(BOOT_KERNEL, 16, false));
    EXPECT_EQ(t.checker.phase(), Phase::unchecked) << "boot_kernel means nothing without a map";
    // With a map, these addresses would be refused in the boot flow: the loader's copy, the byte
    // past the kernel, an unmapped address and a UART register other than THR.
    for (std::uint32_t a : {LINK_BASE, KERNEL_END, 0x90000000u, UART_BASE + UART_LSR}) t.checker.store(a, 1);
    EXPECT_FALSE(t.checker.violation());
}

// store() receives no program counter. The checker counts the stores since the block began and
// finds the instruction of that rank among the block's words in RAM, passing over those that are
// not stores.
TEST(Checker, AStoreViolationNamesTheStoringInstructionOfTheBlock) {
    // The block: two stores the map allows around a load, then a byte store and a word store.
    const std::uint32_t block = 0x80100000;
    const std::uint32_t words[] = {
        0x24020001,  // addiu v0, zero, 1
        0xac820000,  // sw v0, 0(a0)
        0x8c830000,  // lw v1, 0(a0)
        0xa4820002,  // sh v0, 2(a0)
        0xa0820003,  // sb v0, 3(a0)
        0xac850000,  // sw a1, 0(a0)
        0x00000000,  // nop
    };
    struct Case {
        const char* name;
        unsigned good_stores;  // stores the map allows before the one it refuses
        std::uint32_t pc;      // of the refused store
    };
    // The words hold stores at +4, +12, +16 and +20. Three good stores use up the first three, so
    // the refused one is at +20. With four good stores the refused one is the fifth, which has no
    // instruction, and the block's start is given instead.
    const Case cases[] = {
        {"first_store", 0, block + 4},
        {"second_store_past_a_load", 1, block + 12},
        {"fourth_store", 3, block + 20},
        {"more_stores_than_the_block_has", 4, block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checked t(false, small_map());
        for (unsigned i = 0; i < std::size(words); ++i) t.put_word(block + 4 * i, words[i]);
        ASSERT_TRUE(t.checker.block(block, sizeof words, false));
        // Address and size need not match the instructions in the block, as only the number of
        // stores decides the pc.
        for (unsigned i = 0; i < c.good_stores; ++i) t.checker.store(RELOC_END, 4);
        t.checker.store(KERNEL_BASE, 4);
        ASSERT_TRUE(t.checker.violation());
        EXPECT_EQ(hex(t.checker.violation()->pc), hex(c.pc)) << t.checker.violation()->text();
    }
    // Each block counts its stores afresh.
    Checked t(false, small_map());
    for (unsigned i = 0; i < std::size(words); ++i) t.put_word(block + 4 * i, words[i]);
    ASSERT_TRUE(t.checker.block(block, sizeof words, false));
    t.checker.store(RELOC_END, 4);
    // Running the block again resets the count. Were it carried over, the refused store would rank
    // second and be placed at block + 12.
    ASSERT_TRUE(t.checker.block(block, sizeof words, false));
    t.checker.store(KERNEL_BASE, 4);
    ASSERT_TRUE(t.checker.violation());
    EXPECT_EQ(hex(t.checker.violation()->pc), hex(block + 4));
}

TEST(Checker, OnlyTheFirstViolationIsKeptAndReportedOnce) {
    Checked t(true, small_map());
    t.checker.store(KERNEL_BASE, 4);
    t.checker.store(0x90000000, 4);
    t.checker.store(RELOC_END, 4);  // allowed, but leaves the line stale
    // The stale line still stops the block, yet no second report is made and the store violation
    // is not replaced by a coherence one.
    EXPECT_FALSE(t.checker.block(RELOC_END, 16, false));
    EXPECT_EQ(t.reports, 1u);
    ASSERT_TRUE(t.checker.violation());
    EXPECT_EQ(t.checker.violation()->kind, CheckKind::store);
    EXPECT_EQ(hex(t.checker.violation()->address), hex(KERNEL_BASE));
}

TEST(Checker, CodeRunsOnlyOnLinesWrittenBackThenInvalidated) {
    const std::uint32_t line = 0x80100000;
    const unsigned D = CACHE_HIT_WRITEBACK_INV_D, I = CACHE_HIT_INVALIDATE_I;
    struct Step {
        enum { store, cache } kind;
        std::uint32_t address;
        // Used by cache steps only; a store step leaves it at 0.
        unsigned op = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;  // after a first store to the line
        LineState state;
    };
    const Case cases[] = {
        {"no_maintenance", {}, LineState::stale},
        {"d_then_i", {{Step::cache, line, D}, {Step::cache, line, I}}, LineState::clean},
        {"i_then_d", {{Step::cache, line, I}, {Step::cache, line, D}}, LineState::written_back},
        {"d_only", {{Step::cache, line, D}}, LineState::written_back},
        {"i_only", {{Step::cache, line, I}}, LineState::stale},
        {"d_then_i_by_other_bytes_of_the_line",
         {{Step::cache, line + 8, D}, {Step::cache, line + 31, I}},
         LineState::clean},
        {"d_then_i_on_the_next_line",
         {{Step::cache, line + LINE, D}, {Step::cache, line + LINE, I}},
         LineState::stale},
        {"other_cache_op", {{Step::cache, line, 0x19}, {Step::cache, line, I}}, LineState::stale},
        {"stored_again_after_d_then_i",
         {{Step::cache, line, D}, {Step::cache, line, I}, {Step::store, line + 4}},
         LineState::stale},
        {"stored_again_between_d_and_i",
         {{Step::cache, line, D}, {Step::store, line + 4}, {Step::cache, line, I}},
         LineState::stale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checked t(true, std::nullopt);
        EXPECT_EQ(t.checker.line_state(line), LineState::clean) << "as loaded";
        // Stores into the middle of the line while some cases maintain it through other offsets:
        // the state belongs to the whole line, not to single words.
        t.checker.store(line + 16, 4);
        for (const Step& s : c.steps) {
            if (s.kind == Step::store)
                t.checker.store(s.address, 4);
            else
                t.checker.cache(s.op, s.address);
        }
        EXPECT_EQ(to_string(t.checker.line_state(line)), std::string(to_string(c.state)));
        EXPECT_EQ(t.checker.line_state(line + LINE), LineState::clean) << "the next line is untouched";
        // A block on the line may run only when it is clean.
        const bool runs = t.checker.block(line, 16, false);
        EXPECT_EQ(runs, c.state == LineState::clean);
        if (runs) continue;
        ASSERT_TRUE(t.checker.violation());
        const Violation& v = *t.checker.violation();
        EXPECT_EQ(v.kind, CheckKind::coherence);
        EXPECT_EQ(hex(v.address), hex(line));
        // A coherence violation has no single instruction to blame, so pc is the start of the
        // block that was about to run.
        EXPECT_EQ(hex(v.pc), hex(line));
        EXPECT_EQ(v.size, LINE);
        EXPECT_EQ(v.line, c.state) << v.text();
        EXPECT_EQ(t.reports, 1u);
    }
}

TEST(Checker, EveryLineABlockSpansMustBeClean) {
    const std::uint32_t line = 0x80100000;
    struct Case {
        const char* name;
        std::uint32_t block, size;  // the block to run
        std::uint32_t stored;       // the one stale address
        bool runs;
    };
    // A block of 16 bytes at line + 24 covers offsets 24 to 39 and so touches two lines, either of
    // which can stop it. The last two cases guard the ends: a neighbouring line that the block
    // does not reach has no say.
    const Case cases[] = {
        {"stale_second_line", line, 2 * LINE, line + LINE + 4, false},
        {"unaligned_block_into_a_stale_line", line + 24, 16, line + LINE, false},
        {"unaligned_block_from_a_stale_line", line + 24, 16, line, false},
        {"stale_line_just_past_the_block", line, LINE, line + LINE, true},
        {"stale_line_just_before_the_block", line + LINE, 16, line + 28, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checked t(true, std::nullopt);
        t.checker.store(c.stored, 4);
        EXPECT_EQ(t.checker.block(c.block, c.size, false), c.runs);
        if (c.runs) continue;
        ASSERT_TRUE(t.checker.violation());
        // The violation gives the start of the stale line, not the stored address: a store to line
        // + LINE + 4 is reported at line + LINE.
        EXPECT_EQ(hex(t.checker.violation()->address), hex(c.stored & ~(LINE - 1)));
        EXPECT_EQ(hex(t.checker.violation()->pc), hex(c.block));
    }
    // Lines are for RAM only, and there is none without the coherence check.
    Checked outside(true, std::nullopt);
    outside.checker.store(0x90000000, 4);
    EXPECT_TRUE(outside.checker.block(0x90000000, 16, false));
    // RAM_END is the first address past RAM; asking for its state is allowed and answers clean.
    EXPECT_EQ(outside.checker.line_state(RAM_END), LineState::clean);
    Checked off(false, std::nullopt);
    off.checker.store(line, 4);
    EXPECT_EQ(off.checker.line_state(line), LineState::clean);
    EXPECT_TRUE(off.checker.block(line, 16, false));
}

// At the kernel's entry the check widens from the lines of the block to the whole range from
// KERNEL_BASE to KERNEL_END, because the kernel will later run lines that its first block does not
// touch.
TEST(Checker, KernelEntryNeedsEveryLineOfTheKernelClean) {
    const std::uint32_t last_line = KERNEL_END - LINE;
    Checked t(true, small_map());
    t.enter_boot_flow();
    t.checker.store(KERNEL_BASE, 4);
    t.checker.store(last_line, 4);
    // Maintains the first line only, so last_line, at 0x8006ffe0, stays stale and is the one the
    // entry must find.
    t.write_back_and_invalidate(KERNEL_BASE);
    ASSERT_TRUE(t.checker.block(KERNEL_BASE, 16, false)) << "not yet the kernel's entry: its block is clean";
    EXPECT_FALSE(t.checker.block(KERNEL_BASE, 16, true));
    ASSERT_TRUE(t.checker.violation());
    EXPECT_EQ(hex(t.checker.violation()->address), hex(last_line)) << t.checker.violation()->text();
    EXPECT_EQ(hex(t.checker.violation()->pc), hex(KERNEL_BASE));
    EXPECT_EQ(t.checker.violation()->phase, Phase::boot_flow);
    EXPECT_EQ(t.checker.phase(), Phase::boot_flow) << "a refused entry is no entry";

    // Maintained, the same kernel is entered; a stale line outside it does not matter.
    Checked clean(true, small_map());
    clean.enter_boot_flow();
    clean.checker.store(last_line, 4);
    clean.write_back_and_invalidate(last_line);
    // An allowed store to the loader's stack, which leaves a stale line outside the kernel's
    // range.
    clean.checker.store(STACK_TOP - 20, 4);
    EXPECT_TRUE(clean.checker.block(KERNEL_BASE, 16, true));
    EXPECT_FALSE(clean.checker.violation());
    EXPECT_EQ(clean.checker.phase(), Phase::kernel);

    // Without a map the kernel has no known range: only the entry block's lines count.
    Checked unmapped(true, std::nullopt);
    unmapped.checker.store(last_line, 4);
    EXPECT_TRUE(unmapped.checker.block(KERNEL_BASE, 16, true));
    EXPECT_EQ(unmapped.checker.phase(), Phase::kernel);
}

// Phases move forward only, from startup to boot_flow to kernel, and are changed by running
// blocks, never by stores. Only start() leads back.
TEST(Checker, PhasesSwitchAtBootKernelAndAtTheKernelsEntry) {
    Checked t(true, small_map());
    EXPECT_EQ(t.checker.phase(), Phase::startup);
    ASSERT_TRUE(t.checker.block(LINK_BASE, 16, false));
    ASSERT_TRUE(t.checker.block(BOOT_KERNEL + 4, 16, false));
    EXPECT_EQ(t.checker.phase(), Phase::startup) << "only a block at boot_kernel begins the boot flow";
    ASSERT_TRUE(t.checker.block(BOOT_KERNEL, 16, false));
    EXPECT_EQ(t.checker.phase(), Phase::boot_flow);
    ASSERT_TRUE(t.checker.block(LINK_BASE, 16, false));
    EXPECT_EQ(t.checker.phase(), Phase::boot_flow) << "the boot flow does not go back to start-up";
    ASSERT_TRUE(t.checker.block(KERNEL_BASE, 16, true));
    EXPECT_EQ(t.checker.phase(), Phase::kernel);
    ASSERT_TRUE(t.checker.block(BOOT_KERNEL, 16, false));
    EXPECT_EQ(t.checker.phase(), Phase::kernel) << "the kernel keeps its phase";
    // In the kernel nothing is checked: neither stores nor stale lines.
    t.checker.store(LINK_BASE, 4);
    EXPECT_TRUE(t.checker.block(LINK_BASE, 16, false));
    EXPECT_FALSE(t.checker.violation());

    // The kernel's entry may come straight from start-up.
    Checked early(false, small_map());
    // No block has run at boot_kernel here, so the entry does not depend on the boot flow having
    // begun.
    ASSERT_TRUE(early.checker.block(KERNEL_BASE, 16, true));
    EXPECT_EQ(early.checker.phase(), Phase::kernel);

    // A new run starts over: start-up, every line clean, no violation.
    t.checker.store(LINK_BASE + 64, 4);
    // start() takes only the map and the relocating flag; the RAM, the coherence setting and the
    // callback remain those of construction.
    t.checker.start(small_map(), false);
    EXPECT_EQ(t.checker.phase(), Phase::startup);
    EXPECT_EQ(t.checker.line_state(LINK_BASE), LineState::clean);
    // Refused again, which shows that the store check is back in force after the kernel phase had
    // switched it off.
    t.checker.store(KERNEL_BASE, 4);
    ASSERT_TRUE(t.checker.violation());
    // Restarting without a map must drop the old map as well as the violation; a map left in place
    // would keep judging stores by the previous run's regions.
    t.checker.start(std::nullopt, false);
    EXPECT_FALSE(t.checker.violation());
    EXPECT_FALSE(t.checker.map());
    EXPECT_EQ(t.checker.phase(), Phase::unchecked);
}

}  // namespace
