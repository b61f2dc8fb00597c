// The emulated board, exercised with small MIPS programs (see programs/).
#include "board.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

using namespace brevlon::board;

// BOARD_PROGRAMS is wrapped in std::string first so that the + that follows joins strings even
// where the macro is a plain literal.
std::string program(const std::string& name) { return std::string(BOARD_PROGRAMS) + "/" + name; }

// Reads the symbol table of the ELF afresh at each call. An unknown name throws, so a renamed
// label in a program ends the test with its name in the message rather than running code at a
// made-up address.
std::uint32_t symbol(const std::string& elf, const std::string& name) {
    const auto symbols = read_symbols_file(program(elf));
    const auto it = symbols.find(name);
    if (it == symbols.end()) throw std::runtime_error("no symbol " + name + " in " + elf);
    return it->second;
}

// Fixed at eight lower-case digits, so addresses compared as strings show up readable in a failure
// message. Eight digits and the terminator fit well inside the 16 bytes.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// Gives one line per event. Besides filling failure messages, its text is compared between two
// boards in EntryStatusAndConfigK0AreInPlaceAtTheFirstInstruction, so a field dropped here is also
// dropped from that check.
std::string describe(const std::vector<TraceEvent>& trace) {
    std::ostringstream o;
    for (const auto& e : trace)
        o << "  #" << e.index << " " << to_string(e.kind) << " pc " << hex(e.pc) << " reg " << e.reg << "."
          << e.sel << " value " << hex(e.value) << " op " << e.op << " addr " << hex(e.address) << " stype "
          << e.stype << "\n";
    return o.str();
}

// Loads, then boots, in that order because the boot starts from the loaded image. Tests that must
// do something between the two steps, such as checking entry() or making a call(), do them by hand
// instead.
Outcome boot(Board& board, const std::string& elf) {
    board.load_container(program(elf));
    return board.boot();
}

// --- UART -----------------------------------------------------------------------

TEST(Uart, PolledPrintPutsLowBytesOnConsoleAndWholeWordsInTheList) {
    Board board;
    ASSERT_EQ(boot(board, "uart.elf"), Outcome::spin) << board.fault().message;
    EXPECT_EQ(board.uart().console, "Hi\n\xe9");
    // The fourth character shows the difference between the two records: the code stores the
    // sign-extended word 0xffffffe9, the list keeps all 32 bits, and the console takes only the
    // low byte 0xe9.
    EXPECT_EQ(board.uart().thr_words, (std::vector<std::uint32_t>{0x48, 0x69, 0x0a, 0xffffffe9}));
    EXPECT_TRUE(board.uart().other.empty());
    EXPECT_EQ(board.uart().lsr_reads, 8u);  // one read before and one after each of 4 stores
    EXPECT_EQ(board.uart().lsr_busy_reads, 0u);
}

TEST(Uart, BusyReadsHoldThreClearAfterEachStoreAndAtReset) {
    struct Case {
        const char* name;
        const char* elf;
        // How many LSR reads after a store still see THRE clear; the read after those sees it set.
        unsigned busy;
        bool at_reset;
        std::uint64_t lsr_reads, busy_reads, stores_while_busy;
    };
    // Worked through for busy = 3: each character costs 1 ready read before its store, then 3 busy
    // reads and 1 ready read after it, so 5 reads, 20 for the four. Starting busy adds 3 more, all
    // busy, giving 23 reads and 15 busy ones. The last program never reads LSR, so nothing uses up
    // the busy count after a store and one later store is counted as made while busy.
    const Case cases[] = {
        // 4 chars: (busy+1) after each store, 1 before each, plus busy before the first at reset.
        {"waits_after_store", "uart.elf", 3, false, 4 * (3 + 2), 4 * 3, 0},
        {"waits_at_reset_too", "uart.elf", 3, true, 4 * (3 + 2) + 3, 4 * 3 + 3, 0},
        {"one_busy_read", "uart.elf", 1, true, 4 * 3 + 1, 4 + 1, 0},
        {"store_without_waiting_is_counted", "uart_other.elf", 2, false, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options opt;
        opt.thre_busy_reads = c.busy;
        opt.thre_busy_at_reset = c.at_reset;
        Board board(opt);
        ASSERT_EQ(boot(board, c.elf), Outcome::spin) << board.fault().message;
        EXPECT_EQ(board.uart().lsr_reads, c.lsr_reads);
        EXPECT_EQ(board.uart().lsr_busy_reads, c.busy_reads);
        EXPECT_EQ(board.uart().thr_stores_while_busy, c.stores_while_busy);
    }
    Options opt;
    opt.thre_busy_reads = 5;
    Board board(opt);
    // The outcome is not looked at here. The text comparison below covers it, since a program
    // stuck in its wait loop would leave the console short.
    boot(board, "uart.elf");
    EXPECT_EQ(board.uart().console, "Hi\n\xe9") << "busy waits must not change the text";
}

// What counts as ordinary traffic depends on both the register and the width of the access. A byte
// store to THR is therefore listed, although a word store to the same address is not.
TEST(Uart, RecordsEveryAccessOtherThanWordThrStoreAndWordLsrLoad) {
    Board board;
    ASSERT_EQ(boot(board, "uart_other.elf"), Outcome::spin) << board.fault().message;
    EXPECT_EQ(board.uart().console, "AA");
    struct Expected {
        std::uint32_t address;
        unsigned size;
        bool write;
        std::uint32_t value;
    };
    // The accesses in program order. The two reads are expected with value 0. The last one is a
    // halfword read at offset 0x14 and is listed because only word loads of LSR are left out.
    const Expected expected[] = {{0xb8020000, 1, true, 0x41},
                                 {0xb8020008, 4, false, 0},
                                 {0xb802000c, 4, true, 0x83},
                                 {0xb8020014, 2, false, 0}};
    const auto& other = board.uart().other;
    // Has to be an ASSERT: the loop below runs to other.size() and indexes expected with the same
    // i, so a longer list would read past the array.
    ASSERT_EQ(other.size(), std::size(expected));
    for (std::size_t i = 0; i < other.size(); ++i) {
        SCOPED_TRACE("access " + std::to_string(i));
        EXPECT_EQ(hex(other[i].address), hex(expected[i].address));
        EXPECT_EQ(other[i].size, expected[i].size);
        EXPECT_EQ(other[i].write, expected[i].write);
        EXPECT_EQ(hex(other[i].value), hex(expected[i].value));
    }
    EXPECT_EQ(board.summary().uart_other.size(), std::size(expected));
}

// The sink is read while the board still exists, so the bytes must have reached the stream during
// the run and not when the board is destroyed.
TEST(Uart, ConsoleIsStreamedAsItComes) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Options opt;
    opt.console_echo = sink;
    Board board(opt);
    boot(board, "uart.elf");
    // A stdio stream needs a repositioning call between writing and reading; this one also moves
    // back to the first byte.
    std::rewind(sink);
    char buf[16] = {};
    // The buffer is larger than the four expected bytes, so surplus output would be read too and
    // make the comparison fail. The string is then built with n, not up to a terminator.
    const std::size_t n = std::fread(buf, 1, sizeof buf, sink);
    // The test opened the sink and closes it itself. The board outlives the stream here, so
    // nothing may be run on it after this point.
    std::fclose(sink);
    EXPECT_EQ(std::string(buf, n), "Hi\n\xe9");
}

// --- trace ------------------------------------------------------------------------

TEST(Trace, Cp0WritesCacheOpsSyncsAndEhbsInOrderWithValuesAndIndices) {
    Options opt;
    opt.status = 0x0040ff17;
    Board board(opt);
    ASSERT_EQ(boot(board, "cp0.elf"), Outcome::spin) << board.fault().message;
    const std::uint32_t start = board.entry();
    const std::uint32_t loop = symbol("cp0.elf", "cache_loop");
    const std::uint32_t after = symbol("cp0.elf", "after_loop");

    std::vector<TraceEvent> want;
    // The pc is derived from the index, which works only because the code up to the loop runs
    // straight through: index 14 lies at start + 56. An instruction added to or taken from that
    // part of the program shifts every index and pc after it.
    auto mtc0 = [&](std::uint64_t i, unsigned reg, std::uint32_t value) {
        want.push_back({EventKind::mtc0, i, start + std::uint32_t(i) * 4, 0, reg, 0, value, 0, 0, 0});
    };
    // Takes the pc as an argument, since inside and after the loop it no longer follows from the
    // instruction index.
    auto other = [&](EventKind k, std::uint64_t i, std::uint32_t pc, unsigned op, std::uint32_t addr,
                     unsigned stype) {
        want.push_back({k, i, pc, 0, 0, 0, 0, op, addr, stype});
    };
    mtc0(0, CP0_WATCHLO, 0);
    mtc0(1, CP0_WATCHHI, 0);
    mtc0(2, CP0_CAUSE, 0);
    mtc0(8, CP0_STATUS, 0x1040ff00);  // CU0 set; IE, EXL, ERL, KSU cleared; BEV and IM kept
    other(EventKind::ehb, 9, start + 36, 0, 0, 0);
    mtc0(14, CP0_CONFIG, 0x80008483);  // the 24Kc's reset Config with K0 = 3
    mtc0(16, CP0_COUNT, 0);
    mtc0(17, CP0_COMPARE, 0);
    other(EventKind::ehb, 18, start + 72, 0, 0, 0);
    // One pass is five instructions, hence 5 * k. For k = 2 the D-cache operation has index 31 and
    // the I-cache operation index 35, both on address 0x80100040, and the sync after the loop
    // follows at once with index 36. Both pcs stay the same in each pass; only index and address
    // move on.
    for (std::uint32_t k = 0; k < 3; ++k) {
        other(EventKind::cache, 21 + 5 * k, loop, CACHE_HIT_WRITEBACK_INV_D, 0x80100000 + 32 * k, 0);
        other(EventKind::cache, 25 + 5 * k, loop + 16, CACHE_HIT_INVALIDATE_I, 0x80100000 + 32 * k,
              0);  // delay slot
    }
    other(EventKind::sync, 36, after, 0, 0, 0);
    other(EventKind::sync, 37, after + 4, 0, 0, 4);
    other(EventKind::cache, 38, after + 8, CACHE_HIT_WRITEBACK_INV_D, 0x80100040, 0);  // offset -32

    const auto& got = board.trace();
    // Stops here on a length mismatch, because the loop below indexes got up to want.size(). Both
    // lists are printed, as one missing event would shift all later ones.
    ASSERT_EQ(got.size(), want.size()) << "got:\n" << describe(got) << "want:\n" << describe(want);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto &g = got[i], &w = want[i];
        const bool same = g.kind == w.kind && g.index == w.index && g.pc == w.pc && g.reg == w.reg &&
                          g.sel == w.sel && g.value == w.value && g.op == w.op && g.address == w.address &&
                          g.stype == w.stype;
        EXPECT_TRUE(same) << "event " << i << "\n got:" << describe({g}) << "want:" << describe({w});
    }
    // The totals follow from the list above: seven mtc0 events, three I-cache operations (0x10),
    // and four D-cache operations (0x15), of which three are in the loop and one after it. The
    // last event has index 38, so the spin and its delay slot are 39 and 40, which makes 41
    // instructions.
    const Summary s = board.summary();
    EXPECT_EQ(s.cp0_writes, 7u);
    EXPECT_EQ(s.cache_ops, (std::map<unsigned, std::size_t>{{0x10, 3}, {0x15, 4}}));
    EXPECT_EQ(s.syncs, 2u);
    EXPECT_EQ(s.ehbs, 2u);
    EXPECT_EQ(s.instructions, 41u);  // the spin and its delay slot run once before the loop is seen
    // The core took the writes: CP0 reads after the run see them.
    EXPECT_EQ(hex(board.cp0_status()), "1040ff00");
    // K0 is the low three bits of Config, so the mask leaves just the field the program set to 3.
    EXPECT_EQ(hex(board.read_cp0(CP0_CONFIG) & 7), "00000003");
    EXPECT_EQ(board.read_cp0(CP0_WATCHLO), 0u);
    EXPECT_EQ(board.read_cp0(CP0_COMPARE), 0u);
}

// Uses two boards with the same options, except that one also stops at its very first instruction.
// That shows the state the program is entered with, and afterwards whether stopping and resuming
// changes the run.
TEST(Trace, EntryStatusAndConfigK0AreInPlaceAtTheFirstInstruction) {
    Options opt;
    // Sets BEV (bit 22) and ERL (bit 2).
    opt.status = 0x00400004;
    opt.config_k0 = 7;
    opt.args = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    Board board(opt);
    board.load_container(program("cp0.elf"));
    Board stopped([&] {
        Options o = opt;
        // KERNEL_BASE is also the entry point, so the stop is hit with nothing executed yet. The
        // options are copied in a lambda so that the plain board keeps running without a stop
        // address.
        o.stop_at = {KERNEL_BASE};
        return o;
    }());
    stopped.load_container(program("cp0.elf"));
    ASSERT_EQ(stopped.boot(), Outcome::stop_address);
    EXPECT_EQ(stopped.pc(), KERNEL_BASE);
    EXPECT_EQ(stopped.instructions(), 0u);
    EXPECT_TRUE(stopped.trace().empty()) << "the monitor's set-up is not traced:\n"
                                         << describe(stopped.trace());
    EXPECT_EQ(hex(stopped.cp0_status()), "00400004");
    EXPECT_EQ(stopped.read_cp0(CP0_CONFIG) & 7, 7u);
    for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(hex(stopped.registers().a(n)), hex(opt.args[n])) << "a" << n;
    // Register 2 is looked at only after read_cp0() has been used above. Moving this check before
    // that call would no longer show that the registers are put back.
    EXPECT_EQ(stopped.reg(2), 0u) << "read_cp0 must restore the registers";
    // Going on from the stop runs the program to its end with the same trace as a plain boot.
    EXPECT_EQ(stopped.resume(), Outcome::spin);
    EXPECT_EQ(board.boot(), Outcome::spin);
    // Compares the complete traces as text, indices included, so resume() must neither count the
    // first instruction twice nor restart the numbering.
    EXPECT_EQ(describe(stopped.trace()), describe(board.trace()));
    EXPECT_EQ(stopped.instructions(), board.instructions());
}

// The same address, slot, runs twice with different contents: first as a sync, later as an ehb. A
// trace that kept the first decoding of an address would report a sync both times.
TEST(Trace, FollowsCodeRewrittenAfterItRan) {
    Board board;
    ASSERT_EQ(boot(board, "selfmod.elf"), Outcome::spin) << board.fault().message;
    const std::uint32_t slot = symbol("selfmod.elf", "slot"), slot2 = symbol("selfmod.elf", "slot2");
    const auto& t = board.trace();
    ASSERT_EQ(t.size(), 3u) << describe(t);
    EXPECT_TRUE(t[0].kind == EventKind::sync && t[0].pc == slot) << describe(t);
    EXPECT_TRUE(t[1].kind == EventKind::sync && t[1].pc == slot2) << describe(t);
    EXPECT_TRUE(t[2].kind == EventKind::ehb && t[2].pc == slot) << describe(t);
    // The order is checked by index too, strictly rising, so the second visit to slot really lies
    // after slot2 in the run.
    EXPECT_LT(t[0].index, t[1].index);
    EXPECT_LT(t[1].index, t[2].index);
}

// --- outcomes -----------------------------------------------------------------------

TEST(Outcome, OfCalledFunctions) {
    struct Case {
        const char* function;
        Outcome outcome;
        int exception;        // -1: none expected
        const char* message;  // part of the fault message
    };
    // The numbers are those that fault().exception reports, not the ExcCode values of the MIPS
    // Cause register, where a break is 9 and a syscall 8. Accesses to unmapped addresses also end
    // in a fault but carry no exception, so they stay at -1 and are told apart by the message.
    const Case cases[] = {
        {"add4", Outcome::returned, -1, ""},
        {"do_break", Outcome::fault, 18, "break"},
        {"do_syscall", Outcome::fault, 17, "syscall"},
        {"do_reserved", Outcome::fault, 20, "reserved instruction"},
        {"do_unaligned", Outcome::fault, 12, "address error"},
        {"do_load_unmapped", Outcome::fault, -1, "read of unmapped address 0x90000000"},
        {"do_store_unmapped", Outcome::fault, -1, "write to unmapped address 0x90000000"},
        {"do_fetch_unmapped", Outcome::fault, -1, "0x90000000"},
        {"do_spin", Outcome::spin, -1, ""},
        {"do_loop", Outcome::budget, -1, ""},
        {"do_kernel", Outcome::kernel_entry, -1, ""},
        {"do_stop", Outcome::stop_address, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        Options opt;
        // Ends do_loop, which would otherwise run on without limit; the other functions finish
        // well below it or the table would show budget for them.
        opt.budget = 1000;
        opt.stop_at = {symbol("funcs.elf", "stop_here")};
        Board board(opt);
        // The code comes from the flat binary and the addresses from the ELF's symbols, so both
        // must be built from the same source and linked for LINK_BASE.
        board.load_flat_file(LINK_BASE, program("funcs.bin"));
        const Outcome got = board.call(symbol("funcs.elf", c.function), {1, 2, 3, 4}, 0x80200000);
        // With one side a std::string the text is compared, not pointers, and a failure shows the
        // names of the outcomes instead of bare numbers.
        EXPECT_EQ(to_string(got), std::string(to_string(c.outcome))) << board.fault().message;
        EXPECT_EQ(board.fault().exception, c.exception);
        EXPECT_NE(board.fault().message.find(c.message), std::string::npos) << board.fault().message;
    }
}

// One board makes all the calls in turn, so each must start cleanly from its own function and
// stack, whatever outcome the one before it ended with.
TEST(Outcome, StopsLeaveTheStateAtTheStopPoint) {
    Options opt;
    opt.budget = 1000;
    opt.stop_at = {symbol("funcs.elf", "stop_here")};
    Board board(opt);
    board.load_flat_file(LINK_BASE, program("funcs.bin"));
    const auto at = [&](const char* name) { return symbol("funcs.elf", name); };

    EXPECT_EQ(board.call(at("do_stop"), {}, 0x80200000), Outcome::stop_address);
    EXPECT_EQ(hex(board.pc()), hex(at("stop_here")));
    // The instruction at the stop address is not yet run or counted. Resuming continues the same
    // count: two before the stop and three after it make the five below.
    EXPECT_EQ(board.instructions(), 2u);
    EXPECT_EQ(board.resume(), Outcome::returned) << "resume runs on past the stop address";
    EXPECT_EQ(board.instructions(), 5u);

    EXPECT_EQ(board.call(at("do_spin"), {}, 0x80200000), Outcome::spin);
    EXPECT_EQ(hex(board.pc()), hex(at("do_spin") + 8));

    EXPECT_EQ(board.call(at("do_loop"), {}, 0x80200000), Outcome::budget);
    // The budget is an upper bound that is not passed, but the run may end a few instructions
    // short of it, so the test accepts 991 to 1000.
    EXPECT_LE(board.instructions(), 1000u);
    EXPECT_GT(board.instructions(), 990u);

    EXPECT_EQ(board.call(at("do_kernel"), {}, 0x80200000), Outcome::kernel_entry);
    EXPECT_EQ(hex(board.pc()), hex(KERNEL_BASE));
}

// Checks the whole call convention at once: arguments in, result out, the stack pointer restored,
// and the return address that ends the run.
TEST(Call, PassesArgumentsAndStackAndReturnsToTheMagicAddress) {
    Board board;
    board.load_flat_file(LINK_BASE, program("funcs.bin"));
    const std::uint32_t sp = 0x80200000;
    ASSERT_EQ(board.call(symbol("funcs.elf", "with_stack"), {10, 200, 3000, 40000}, sp), Outcome::returned)
        << board.fault().message;
    const Registers r = board.registers();
    // The function adds up its arguments, and each one fills its own decimal digits: 10 + 200 +
    // 3000 + 40000. A lost or doubled argument can be read off the wrong sum.
    EXPECT_EQ(r.gpr[2], 43210u) << "v0";
    EXPECT_EQ(hex(r.sp()), hex(sp));
    EXPECT_EQ(hex(r.pc), hex(RETURN_MAGIC));
    // The call starts with RETURN_MAGIC in ra, and arriving at that address is what counts as
    // returned. The function saves ra and reloads it, so both pc and ra hold it at the end.
    EXPECT_EQ(hex(r.ra()), hex(RETURN_MAGIC));
    EXPECT_EQ(board.read32(sp - 8), 10u) << "a0 saved on the stack";
    EXPECT_EQ(hex(board.read32(sp - 4)), hex(RETURN_MAGIC)) << "ra saved on the stack";
}

TEST(Call, LowestStackStoreIsTheDeepestStackUse) {
    const std::uint32_t sp = 0x80200000;
    Options opt;
    // The range covers the 0x100 bytes below the initial stack pointer.
    opt.stack_range = {{sp - 0x100, sp}};
    Board board(opt);
    board.load_flat_file(LINK_BASE, program("funcs.bin"));
    EXPECT_FALSE(board.lowest_stack_store());
    // Placed well below anything the function stores. If it counted, the result would be
    // 0x801fff80 instead of the expected 0x801ffff8.
    board.write32(sp - 0x80, 0);  // host writes are not stores of the code
    ASSERT_EQ(board.call(symbol("funcs.elf", "with_stack"), {1, 2, 3, 4}, sp), Outcome::returned);
    // The value is optional and must be present before it is dereferenced below; it was empty
    // before the call because no code had stored to the stack.
    ASSERT_TRUE(board.lowest_stack_store());
    EXPECT_EQ(hex(*board.lowest_stack_store()), hex(sp - 8));
}

TEST(Boot, KernelEntryIsCountedOnlyAfterLeavingTheRunCopy) {
    struct Case {
        const char* name;
        const char* elf;
        bool at_link, run_kernel;
        Outcome outcome;
    };
    // The program is loaded at KERNEL_BASE, the same address at which a kernel is entered, so
    // reaching it is not enough. Unless started at LINK_BASE, code must first leave the copy it
    // runs from and come back. jump_home.elf shows both sides: loaded at KERNEL_BASE it jumps
    // about in its own copy until the budget ends, while from LINK_BASE the same jump is an entry.
    const Case cases[] = {
        {"trampoline_back_to_load_address", "kernel.elf", false, false, Outcome::kernel_entry},
        {"run_kernel_lets_it_run_on", "kernel.elf", false, true, Outcome::spin},
        {"jump_within_run_copy_is_no_entry", "jump_home.elf", false, false, Outcome::budget},
        {"at_link_any_arrival_is_entry", "jump_home.elf", true, false, Outcome::kernel_entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options opt;
        opt.at_link = c.at_link;
        opt.run_kernel = c.run_kernel;
        opt.budget = 10000;
        opt.args = {0xa0a0a0a0, 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3};
        Board board(opt);
        board.load_container(program(c.elf));
        EXPECT_EQ(board.entry(), c.at_link ? LINK_BASE : KERNEL_BASE);
        const Outcome got = board.boot();
        EXPECT_EQ(to_string(got), std::string(to_string(c.outcome))) << board.fault().message;
        if (got == Outcome::kernel_entry) {
            EXPECT_EQ(hex(board.pc()), hex(KERNEL_BASE));
            // The four argument registers must reach the kernel as the board set them, so the code
            // in between has to save and restore them if it uses them. The values differ, so
            // swapped registers are noticed.
            for (unsigned n = 0; n < 4; ++n)
                EXPECT_EQ(hex(board.registers().a(n)), hex(opt.args[n])) << "a" << n;
        }
    }
}

// A call() between loading and boot() leaves the boot as it is on a fresh board.
TEST(Boot, AfterACallStartsFromTheLoadedImage) {
    Board fresh;
    ASSERT_EQ(boot(fresh, "kernel.elf"), Outcome::kernel_entry);
    ASSERT_GT(fresh.instructions(), 0u) << "entered through the trampoline, not at once";

    Board board;
    board.load_container(program("kernel.elf"));
    // Runs code of the loaded image and leaves registers, counters and an outcome behind. The boot
    // after it must show none of that: the same instruction count and entry point in time as on
    // the fresh board.
    ASSERT_EQ(board.call(symbol("kernel.elf", "again"), {}, 0x80200000), Outcome::spin);
    EXPECT_EQ(board.boot(), Outcome::kernel_entry) << board.fault().message;
    EXPECT_EQ(board.instructions(), fresh.instructions());
    EXPECT_EQ(board.kernel_entered_after(), fresh.kernel_entered_after());
}

// --- checkers -----------------------------------------------------------------------

TEST(Coherence, CodeRunsOnlyOnLinesWrittenBackThenInvalidated) {
    struct Case {
        const char* name;
        // Passed in a0, where the program takes it as the choice of which maintenance to do before
        // it runs the stored code.
        std::uint32_t a0;
        Outcome outcome;
        std::uint32_t line;  // of the violation
        LineState state;
    };
    // A store makes a line stale, a D-cache write-back makes it written_back, and only an I-cache
    // invalidation after that makes it clean. In i_then_d the invalidation comes too early, so the
    // line gets no further than written_back. Lines are 32 bytes, so the second one starts at
    // 0x80100020.
    const Case cases[] = {
        {"no_maintenance", 0, Outcome::check_failed, 0x80100000, LineState::stale},
        {"d_then_i", 1, Outcome::spin, 0, LineState::clean},
        {"i_then_d", 2, Outcome::check_failed, 0x80100000, LineState::written_back},
        {"d_only", 3, Outcome::check_failed, 0x80100000, LineState::written_back},
        {"stored_again_after_maintenance", 4, Outcome::check_failed, 0x80100000, LineState::stale},
        {"other_line_maintained", 5, Outcome::check_failed, 0x80100000, LineState::stale},
        {"second_line_of_the_block_stale", 6, Outcome::check_failed, 0x80100020, LineState::stale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options opt;
        opt.check_coherence = true;
        opt.args = {c.a0, 0, 0, 0};
        opt.budget = 10000;
        Board board(opt);
        const Outcome got = boot(board, "coherence.elf");
        EXPECT_EQ(to_string(got), std::string(to_string(c.outcome))) << board.summary().text();
        if (c.outcome != Outcome::check_failed) {
            EXPECT_FALSE(board.violation()) << board.violation()->text();
            EXPECT_EQ(board.line_state(0x80100000), LineState::clean);
            // Leaves out the checks below, which dereference the violation and would have none to
            // look at here.
            continue;
        }
        ASSERT_TRUE(board.violation());
        const Violation& v = *board.violation();
        EXPECT_EQ(v.kind, CheckKind::coherence) << v.text();
        EXPECT_EQ(hex(v.address), hex(c.line)) << v.text();
        EXPECT_EQ(to_string(v.line), std::string(to_string(c.state))) << v.text();
        // In case 6 the pc lies in the first line, at 0x80100018, while the stale line is the
        // second, at 0x80100020. The reported pc therefore need not lie inside the reported line.
        EXPECT_EQ(hex(v.pc), hex(c.a0 == 6 ? 0x80100018 : 0x80100000)) << v.text();
    }
    // Off by default: the same code runs unchecked.
    Options opt;
    opt.args = {0, 0, 0, 0};
    opt.budget = 10000;
    Board board(opt);
    EXPECT_EQ(boot(board, "coherence.elf"), Outcome::spin);
    // This is the line that is stale in the first case above; with the check off it is reported as
    // clean, so line_state() says something about maintenance only when check_coherence is set.
    EXPECT_EQ(board.line_state(0x80100000), LineState::clean);
    Options checked;
    checked.check_coherence = true;
    Board rewriting(checked);
    EXPECT_EQ(boot(rewriting, "selfmod.elf"), Outcome::check_failed)
        << "it runs code it stored without maintenance";
}

// The layout that mapcheck.S is written for; its header sits in the program.
LoaderLayout mapcheck_layout() {
    LoaderLayout l;
    l.reloc_end = 0x80a01000;
    l.bss_end = 0x80a01020;
    l.stack_top = 0x80a03020;
    // Taken as linked, since the program runs from where it was loaded. A run entered at LINK_BASE
    // has to move this address, as the last part of the next test does.
    l.boot_kernel = symbol("mapcheck.elf", "flow");
    // Turns the header's address in the loaded program into its address in the copy at LINK_BASE:
    // the offset from KERNEL_BASE is kept and the base exchanged. The payload consists of the
    // header alone.
    l.payload_start = LINK_BASE + (symbol("mapcheck.elf", "header") - KERNEL_BASE);
    l.payload_end = l.payload_start + LOADER_HEADER_SIZE;
    return l;
}

// Which stores are allowed depends on the phase, which changes from startup to boot_flow when the
// code reaches boot_kernel. The argument a0 selects one extra store that just misses what is
// allowed.
TEST(StoreCheck, EachPhaseGetsItsRegionsUpToTheirLastByte) {
    const std::uint32_t flow = symbol("mapcheck.elf", "flow");
    struct Case {
        const char* name;
        std::uint32_t a0;
        std::uint32_t address;
        unsigned size;
        Phase phase;
        bool unmapped, uart;
    };
    // Most addresses are the first one past a region. 0x80a03010 is stack_top less the 16 reserved
    // bytes, and 0x80a0acf8 and 0x80070000 are the workspace and kernel ends checked below. Two
    // cases are about time instead: 0x80a01020 is the bottom of the stack, not yet allowed in
    // startup, and 0x80a00ffc is the last word below reloc_end, no longer allowed after it.
    const Case cases[] = {
        {"stack_in_startup", 1, 0x80a01020, 4, Phase::startup, false, false},
        {"stack_reserve", 2, 0x80a03010, 4, Phase::boot_flow, false, false},
        {"past_the_workspace", 3, 0x80a0acf8, 4, Phase::boot_flow, false, false},
        {"past_the_kernel", 4, 0x80070000, 4, Phase::boot_flow, false, false},
        {"byte_to_thr", 5, UART_BASE, 1, Phase::boot_flow, false, true},
        {"unmapped", 6, 0x90000000, 4, Phase::boot_flow, true, false},
        {"copy_after_startup", 7, 0x80a00ffc, 4, Phase::boot_flow, false, false},
        {"other_uart_register", 8, UART_BASE + 0x200, 4, Phase::boot_flow, false, true},
    };
    {
        // First a run without an extra store, which must pass. Otherwise the failures in the loop
        // below could come from the program's regular stores.
        Options opt;
        opt.check_map = mapcheck_layout();
        opt.budget = 10000;
        Board board(opt);
        ASSERT_EQ(to_string(boot(board, "mapcheck.elf")), std::string("spin")) << board.summary().text();
        EXPECT_EQ(board.phase(), Phase::boot_flow);
        ASSERT_TRUE(board.loader_map());
        EXPECT_EQ(hex(board.loader_map()->workspace().end), "80a0acf8") << board.loader_map()->text();
        EXPECT_EQ(hex(board.loader_map()->kernel().end), "80070000") << board.loader_map()->text();
        EXPECT_EQ(board.uart().console, "A");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options opt;
        opt.check_map = mapcheck_layout();
        opt.args = {c.a0, 0, 0, 0};
        opt.budget = 10000;
        Board board(opt);
        EXPECT_EQ(to_string(boot(board, "mapcheck.elf")), std::string("check_failed"))
            << board.summary().text();
        ASSERT_TRUE(board.violation());
        const Violation& v = *board.violation();
        EXPECT_EQ(v.kind, CheckKind::store);
        EXPECT_EQ(hex(v.address), hex(c.address)) << v.text();
        EXPECT_EQ(v.size, c.size) << v.text();
        EXPECT_EQ(to_string(v.phase), std::string(to_string(c.phase))) << v.text();
        EXPECT_EQ(v.unmapped, c.unmapped) << v.text();
        EXPECT_EQ(v.uart, c.uart) << v.text();
        // The pc is the store itself: a store instruction of the program.
        const std::uint32_t w = board.read32(v.pc);
        // The top six bits are the major opcode: 0x2b is sw and 0x28 is sb, the two store widths
        // used in the table.
        EXPECT_TRUE((w >> 26) == 0x2b || (w >> 26) == 0x28) << v.text() << ": " << hex(w);
        if (c.phase == Phase::boot_flow) {
            EXPECT_GT(v.pc, flow) << v.text();
        }
        const std::string json = board.summary().json();
        EXPECT_NE(json.find("\"kind\":\"store\""), std::string::npos) << json;
    }
    // Entered at LINK_BASE, start-up has no copy to make: its store there is one too far.
    Options opt;
    opt.check_map = mapcheck_layout();
    opt.at_link = true;
    // The code now runs at LINK_BASE, so the address that begins the boot flow has to move by the
    // same distance, or the run would never be seen to arrive there.
    opt.check_map->boot_kernel = flow - KERNEL_BASE + LINK_BASE;
    opt.budget = 10000;
    Board board(opt);
    EXPECT_EQ(boot(board, "mapcheck.elf"), Outcome::check_failed);
    ASSERT_TRUE(board.violation());
    EXPECT_EQ(hex(board.violation()->address), hex(LINK_BASE)) << board.violation()->text();
    EXPECT_EQ(board.violation()->phase, Phase::startup);
}

// The workspace starts at stack_top and its length depends on the properties byte; the kernel
// starts at KERNEL_BASE and its length is the size in the header. A header that is refused leaves
// both empty.
TEST(LoaderMap, RegionsFollowTheHeader) {
    // This build's layout as the memory map describes it.
    LoaderLayout l;
    l.reloc_end = 0x80bd0280, l.bss_end = 0x80bd02a0, l.stack_top = 0x80bd22a0;
    l.payload_start = 0x80a0164c, l.payload_end = 0x80b50264;
    struct Case {
        const char* name;
        std::uint8_t properties;
        std::uint32_t size;
        std::uint32_t workspace_end, kernel_end;  // equal to their starts when empty
    };
    // For 0x6d the workspace is 0x7cd8 bytes, from 0x80bd22a0 to 0x80bd9f78; for 0 it is 0x28d8.
    // 224 is the highest properties value accepted. A kernel of 0x9a0000 bytes ends exactly at
    // LINK_BASE, which is still allowed, and one byte more is not. One bad field is enough to
    // empty both regions.
    const Case cases[] = {
        {"this_payload", 0x6d, 4429868, 0x80bd9f78, 0x8049982c},
        {"properties_0", 0, 1, 0x80bd4b78, 0x80060001},
        {"properties_224", 224, 0x9a0000, 0x817d3f78, LINK_BASE},
        {"properties_225", 225, 4429868, 0x80bd22a0, KERNEL_BASE},
        {"size_0", 0x5d, 0, 0x80bd22a0, KERNEL_BASE},
        {"size_too_large", 0x5d, 0x9a0001, 0x80bd22a0, KERNEL_BASE},
        {"size_all_ones", 0x5d, 0xffffffff, 0x80bd22a0, KERNEL_BASE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is stored low byte first although the board is big-endian: 4429868 is
        // 0x0043982c and becomes 2c 98 43 00. The last four bytes are all ones and must not affect
        // the result, as the valid sizes are accepted with them.
        std::uint8_t h[13] = {c.properties,
                              0,
                              0,
                              0x80,
                              0,
                              std::uint8_t(c.size),
                              std::uint8_t(c.size >> 8),
                              std::uint8_t(c.size >> 16),
                              std::uint8_t(c.size >> 24),
                              0xff,
                              0xff,
                              0xff,
                              0xff};
        const LoaderMap m = make_loader_map(l, h);
        // The size is reported as read even where it is refused and the regions are empty.
        EXPECT_EQ(m.header.kernel_size, c.size);
        EXPECT_EQ(hex(m.workspace().begin), "80bd22a0");
        EXPECT_EQ(hex(m.workspace().end), hex(c.workspace_end)) << m.text();
        EXPECT_EQ(hex(m.kernel().begin), hex(KERNEL_BASE));
        EXPECT_EQ(hex(m.kernel().end), hex(c.kernel_end)) << m.text();
    }
    const LoaderMap m = make_loader_map(l, std::vector<std::uint8_t>(13, 0));
    // The stack ends 16 bytes below STACK_TOP; a store must lie wholly inside a region.
    EXPECT_TRUE(m.stack().contains(0x80bd228c, 4));
    EXPECT_FALSE(m.stack().contains(0x80bd2290, 4));
    // Starts inside the stack but ends at 0x80bd2292, two bytes past its end at 0x80bd2290. The
    // store at 0x80bd228c ends exactly there and is accepted.
    EXPECT_FALSE(m.stack().contains(0x80bd228e, 4));
    EXPECT_TRUE(m.bss().contains(0x80bd0280, 4));
    EXPECT_FALSE(m.bss().contains(0x80bd027c, 4));
    EXPECT_FALSE(m.bss().contains(0x80bd029e, 4));
    // One byte short of the 13-byte header is an error, unlike a complete header with bad values,
    // which gives empty regions.
    EXPECT_THROW(make_loader_map(l, std::vector<std::uint8_t>(12, 0)), LoadError);
    EXPECT_THROW(LoaderLayout::from_symbols({{"RELOC_END", 1}}), LoadError);
}

// --- loading ------------------------------------------------------------------------

TEST(Load, RefusesFilesThatAreNotASingleSegmentBigEndianMipsExecutable) {
    const auto good = read_file(program("kernel.elf"));
    // Shows that the unpatched file is accepted, so each refusal below is caused by the one change
    // made to it.
    ASSERT_NO_THROW(read_elf(good));
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        auto copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + std::ptrdiff_t(at));
        return copy;
    };
    // Offset of the program header table, a big-endian word at byte 28 of the ELF header. The
    // patches of segment fields are placed relative to it.
    const std::uint32_t phoff = std::uint32_t(good[28]) << 24 | good[29] << 16 | good[30] << 8 | good[31];
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // Each patch changes one field: byte 4 is the class, 5 the byte order, 16 the file type and 18
    // the machine. In the program header, offset 0 is the segment type and offset 20 its size in
    // memory.
    const Case cases[] = {
        {"empty", {}, "not an ELF file"},
        {"flat_binary", read_file(program("kernel.bin")), "not an ELF file"},
        {"class_64", patched(4, {2}), "32-bit"},
        {"little_endian", patched(5, {1}), "big-endian"},
        {"not_mips", patched(18, {0, 3}), "MIPS"},
        {"relocatable", patched(16, {0, 1}), "executable"},
        {"no_load_segment", patched(phoff, {0, 0, 0, 6}), "0 PT_LOAD"},
        {"truncated_segment", std::vector<std::uint8_t>(good.begin(), good.begin() + 0x50), "truncated"},
        // refused before the 4 GiB are allocated
        {"segment_larger_than_any_ram", patched(phoff + 20, {0xff, 0xff, 0xff, 0xff}), "larger than the RAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written out instead of EXPECT_THROW so that the message can be checked too; a file
        // refused for another reason than the intended one would otherwise pass.
        try {
            read_elf(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const LoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Load, RefusesTwoSegmentsAndSegmentsOutsideRam) {
    auto elf = read_elf_file(program("kernel.elf"));
    ElfFile outside = elf;
    // Only the first 16 bytes of the segment fit into the 1 MiB of RAM, so its start is valid and
    // its end is not. The second attempt starts below RAM instead.
    outside.vaddr = 0x80000000 + (1u << 20) - 16;
    Options small;
    small.ram_size = 1u << 20;
    Board board(small);
    EXPECT_THROW(board.load_container(outside), LoadError);
    outside.vaddr = 0x7ffff000;
    EXPECT_THROW(board.load_container(outside), LoadError);

    // The board's own code below KERNEL_BASE: RAM must hold it, and no image may cover it.
    Options tiny;
    tiny.ram_size = 0x1000;
    EXPECT_THROW(Board{tiny}, LoadError);
    tiny.ram_size = 0x2000;
    Board smallest(tiny);
    // Three ways to touch the reserved words with a 16-byte segment: its last word on
    // RETURN_MAGIC, its start on MONITOR_STUB, and its start one word into the code at PROBE_STUB.
    for (std::uint32_t at : {RETURN_MAGIC - 16 + 4, MONITOR_STUB, PROBE_STUB + 4}) {
        ElfFile low = elf;
        low.segment.resize(16);
        low.vaddr = at;
        EXPECT_THROW(smallest.load_container(low), LoadError) << hex(at);
    }
    ElfFile below = elf;
    below.segment.resize(16);
    // Below KERNEL_BASE as well, but clear of the board's own code, so only the overlap is refused
    // and not the low address.
    below.vaddr = RAM_BASE;
    EXPECT_NO_THROW(smallest.load_container(below));

    // Two PT_LOADs: duplicate the one program header into a second slot.
    auto bytes = read_file(program("kernel.elf"));
    const std::size_t phoff = std::size_t(bytes[28]) << 24 | bytes[29] << 16 | bytes[30] << 8 | bytes[31];
    std::vector<std::uint8_t> two(bytes.begin(), bytes.end());
    // The new table goes to the end of the file, where two 32-byte entries fit without overwriting
    // anything and without moving the segment's data.
    const std::size_t at = two.size();
    two.insert(two.end(), bytes.begin() + std::ptrdiff_t(phoff), bytes.begin() + std::ptrdiff_t(phoff + 32));
    two.insert(two.end(), bytes.begin() + std::ptrdiff_t(phoff), bytes.begin() + std::ptrdiff_t(phoff + 32));
    two[28] = std::uint8_t(at >> 24), two[29] = std::uint8_t(at >> 16), two[30] = std::uint8_t(at >> 8),
    two[31] = std::uint8_t(at);
    // The number of program headers, a big-endian halfword at byte 44. Without this the second
    // entry would not be looked at.
    two[44] = 0, two[45] = 2;
    try {
        read_elf(two);
        ADD_FAILURE() << "accepted two segments";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("2 PT_LOAD"), std::string::npos) << e.what();
    }
}

TEST(Load, ContainerSegmentSymbolsAndFill) {
    const auto elf = read_elf_file(program("kernel.elf"));
    EXPECT_EQ(hex(elf.entry), hex(KERNEL_BASE));
    EXPECT_EQ(hex(elf.vaddr), hex(KERNEL_BASE));
    // The flat binary must equal the ELF's one segment byte for byte, which lets tests mix files
    // of either kind.
    EXPECT_EQ(elf.segment, read_file(program("kernel.bin")));
    EXPECT_EQ(hex(elf.symbols.at("start")), hex(KERNEL_BASE));
    EXPECT_EQ(elf.symbols.at("tramp"), symbol("kernel.elf", "tramp"));

    Options opt;
    opt.fill = {Fill::Kind::byte, 0xa5, 0};
    Board board(opt);
    board.load_container(elf);
    EXPECT_EQ(board.read(KERNEL_BASE, elf.segment.size()), elf.segment);
    // Looks at both ends of RAM and at the bytes directly before and after the segment, so a load
    // that wrote one byte too many on either side would show.
    for (std::uint32_t a : {0x80000000u, KERNEL_BASE - 1, KERNEL_BASE + std::uint32_t(elf.segment.size()),
                            LINK_BASE, RAM_BASE + DEFAULT_RAM_SIZE - 1})
        EXPECT_EQ(board.read8(a), 0xa5) << hex(a);

    // Builds a new board each time and loads nothing, so equal results for one seed come from the
    // seed alone and not from state that is kept between boards.
    auto random_ram = [](std::uint64_t seed) {
        Options o;
        o.fill = {Fill::Kind::random, 0, seed};
        Board b(o);
        return b.read(LINK_BASE, 64);
    };
    EXPECT_EQ(random_ram(7), random_ram(7));
    EXPECT_NE(random_ram(7), random_ram(8));
    const auto bytes = random_ram(7);
    // Not all 64 bytes may be the same; a fill that wrote one constant chosen by the seed would
    // still pass the two checks above.
    EXPECT_NE(std::count(bytes.begin(), bytes.end(), bytes[0]), 64);
}

TEST(Memory, WordsAreBigEndianAndOutsideRamIsRefused) {
    Board board;
    board.write32(0x80100000, 0x11223344);
    EXPECT_EQ(board.read(0x80100000, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    // Offset 3 is the lowest byte of a big-endian word, so 0x44 becomes 0x55 and the rest stays.
    board.write8(0x80100003, 0x55);
    EXPECT_EQ(hex(board.read32(0x80100000)), "11223355");
    // The first two bytes are still inside RAM and the last two are not; the whole access is
    // refused.
    EXPECT_THROW(board.read32(RAM_BASE + DEFAULT_RAM_SIZE - 2), LoadError);
    EXPECT_THROW(board.write32(0x7ffffffc, 0), LoadError);
}

TEST(Summary, JsonAndTextCarryTheOutcomeAndCounts) {
    Board board;
    boot(board, "cp0.elf");
    const Summary s = board.summary();
    const std::string json = s.json();
    // The cache operations are keyed in decimal here: 16 is 0x10 and 21 is 0x15. An empty list is
    // still written out, so the key is there even when nothing was recorded.
    for (const char* part : {"\"outcome\":\"spin\"", "\"instructions\":41", "\"cp0_writes\":7",
                             "\"cache_ops\":{\"16\":3,\"21\":4}", "\"syncs\":2", "\"uart_other\":[]"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    EXPECT_NE(s.text().find("outcome: spin"), std::string::npos) << s.text();
}

}  // namespace
