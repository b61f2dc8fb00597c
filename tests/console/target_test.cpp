// The image's console code on the emulated board: the flat image at LINK_BASE,
// its routines called by their symbols, their output calls seen by stopping at
// console_write, and the words that reach the UART's THR.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "console_cases.h"
#include "image.h"

using namespace brevlon::console_cases;
using namespace brevlon::board;
using brevlon::testing::demo_image;

namespace {

// Scratch RAM for formats, strings and words: below LINK_BASE, where nothing
// runs when the image is entered by call().
constexpr std::uint32_t FORMAT_AT = 0x80400000;
// The scratch areas lie 64 KiB apart, so the short formats, strings and word lists of these tests
// cannot run into the next area.
constexpr std::uint32_t STRINGS_AT = 0x80410000;
constexpr std::uint32_t WORDS_AT = 0x80420000;
constexpr std::uint32_t BUFFER_AT = 0x80430000;
// Given to the board by with_budget for each Target, whatever budget the caller's Options hold.
constexpr std::uint64_t CALL_BUDGET = 50'000'000;
// MIPS register numbers: $2 holds a function's result, $4 to $6 its first three arguments.
constexpr unsigned V0 = 2, A0 = 4, A1 = 5, A2 = 6;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The step through int8_t makes the result the same whether the host's char is signed or not: 0xe9
// becomes 0xffffffe9, while 0x7f stays 0x7f.
std::uint32_t sign_extended(char byte) { return static_cast<std::uint32_t>(static_cast<std::int8_t>(byte)); }

// The arguments of one console_write call as found in a0 to a2. The bytes are copied out at the
// stop, because the memory behind text may be reused by the time the test looks at it. The count
// is kept as passed, even where fewer bytes were read.
struct OutputCall {
    std::uint32_t context;
    std::uint32_t text;
    std::int32_t count;
    std::string bytes;
};

// One board with the flat image at its link address.
class Target {
public:
    explicit Target(Options options = {}) : board_(with_budget(options)) {
        board_.load_flat(LINK_BASE, demo_image().flat);
    }

    Board& board() { return board_; }
    // The 16 bytes left below STACK_TOP are the area that the o32 convention lets a callee use to
    // save a0-a3. Without them the routine called first could store beyond the end of the stack.
    std::uint32_t initial_sp() const { return demo_image().sym("STACK_TOP") - 16; }

    void put_string(std::uint32_t address, const std::string& text) {
        // The NUL is added explicitly, since bytes_of copies just the characters that the string
        // counts.
        board_.write(address, bytes_of(text + '\0'));
    }

    // The words of a case at WORDS_AT, strings placed from STRINGS_AT on.
    void put_args(const std::vector<Arg>& args) {
        std::uint32_t next_string = STRINGS_AT;
        std::uint32_t at = WORDS_AT;
        for (const auto& arg : args) {
            std::uint32_t word = arg.word;
            // A null text marks a plain word. Otherwise the word becomes the emulated address of
            // the string, which is what "%s" expects to find.
            if (arg.text != nullptr) {
                word = next_string;
                put_string(next_string, arg.text);
                // Leaves room for the NUL and keeps the next string on a word boundary: length 3
                // advances by 4, length 4 by 8, and an empty string by 4.
                next_string += (static_cast<std::uint32_t>(std::string(arg.text).size()) + 4) & ~3u;
            }
            board_.write32(at, word);
            at += 4;
        }
        board_.write32(at, 0xdeadbeef);  // a word beyond the case's, never expected in the output
    }

    // Calls function, stopping at each entry of console_write to record its arguments.
    Outcome call_recording(const std::string& function, std::array<std::uint32_t, 4> args, std::uint32_t sp) {
        // Stops happen only on a Target built with console_write in stop_at; on others the loop
        // below is skipped, calls() stays empty, and just the UART words are recorded. Earlier
        // records are dropped, so one Target can serve several calls.
        calls_.clear();
        // The board's list of THR words keeps growing from call to call. Its length before the
        // call marks where this call's words begin.
        const std::size_t words_before = board_.uart().thr_words.size();
        Outcome outcome = board_.call(demo_image().sym(function), args, sp);
        while (outcome == Outcome::stop_address) {
            const auto count = static_cast<std::int32_t>(board_.reg(A2));
            // Bounds the read by a count that may itself be wrong: -1 reads nothing and 100000
            // reads 4096 bytes. The unclamped count is still recorded for the test to compare.
            const auto readable = static_cast<std::size_t>(std::clamp(count, 0, 4096));
            const auto text = board_.reg(A1);
            // Must be read before resume(), while the registers and the buffer still hold what the
            // caller passed.
            const auto bytes = board_.read(text, readable);
            calls_.push_back({board_.reg(A0), text, count, std::string(bytes.begin(), bytes.end())});
            // Lets console_write itself run, so its bytes also reach the UART. The loop ends with
            // the outcome of the whole call, such as returned or spin.
            outcome = board_.resume();
        }
        const auto& words = board_.uart().thr_words;
        thr_words_.assign(words.begin() + static_cast<std::ptrdiff_t>(words_before), words.end());
        return outcome;
    }

    const std::vector<OutputCall>& calls() const { return calls_; }
    std::vector<std::string> call_texts() const {
        std::vector<std::string> texts;
        for (const auto& call : calls_) texts.push_back(call.bytes);
        return texts;
    }
    const std::vector<std::uint32_t>& thr_words() const { return thr_words_; }
    std::string line() const {
        std::string bytes;
        // A high byte is stored as a sign-extended word, so only bits 0-7 are the character:
        // 0xffffffe9 gives 0xe9.
        for (auto word : thr_words_) bytes += static_cast<char>(word & 0xff);
        return bytes;
    }

private:
    // Static, because it runs in the constructor's initializer list before any member exists. It
    // changes its own copy of the options.
    static Options with_budget(Options options) {
        options.budget = CALL_BUDGET;
        return options;
    }

    Board board_;
    std::vector<OutputCall> calls_;
    std::vector<std::uint32_t> thr_words_;
};

Options stopping_at_console_write() {
    Options options;
    options.stop_at.push_back(demo_image().sym("console_write"));
    return options;
}

// lp_Print(format, words) for one case of the shared table.
struct FormatRun {
    // The initializer builds the board and loads the image before the constructor's body places
    // the format and the words on it.
    Target target{stopping_at_console_write()};
    Outcome outcome;
    explicit FormatRun(const FormatCase& c) {
        target.put_string(FORMAT_AT, c.format);
        target.put_args(c.args);
        // lp_Print takes the address of the words in a1, not the words themselves as
        // console_printf does.
        outcome = target.call_recording("lp_Print", {FORMAT_AT, WORDS_AT, 0, 0}, target.initial_sp());
    }
};

}  // namespace

class TargetFormatTable : public testing::TestWithParam<FormatCase> {};

// Checks the output at two levels: how the text is split into console_write calls, and which bytes
// leave on the line. The same text split differently fails the first check only.
TEST_P(TargetFormatTable, MakesTheseOutputCallsAndPutsTheirBytesOnTheLine) {
    const FormatCase& c = GetParam();
    FormatRun run(c);

    // A fatal case must end in the spin. Its expected calls and line are still compared below, so
    // what was sent before the spin is checked too.
    EXPECT_EQ(run.outcome, c.fatal ? Outcome::spin : Outcome::returned)
        << "format " << show(c.format) << "\n"
        << run.target.board().summary().text();
    const auto texts = run.target.call_texts();
    EXPECT_EQ(texts, c.calls) << "format " << show(c.format) << "\n  expected " << show(c.calls)
                              << "\n  actual   " << show(texts);
    for (const auto& call : run.target.calls()) EXPECT_EQ(call.context, 0u) << "format " << show(c.format);
    // The line is derived from the expected calls, not the recorded ones, so a wrong call cannot
    // hide a matching error on the line.
    const std::string expected_line = line_bytes(c.calls);
    EXPECT_EQ(run.target.line(), expected_line)
        << "format " << show(c.format) << "\n  expected " << show(expected_line) << "\n  actual   "
        << show(run.target.line());
    EXPECT_TRUE(run.target.board().uart().other.empty()) << "UART accessed other than by THR/LSR words";
}

INSTANTIATE_TEST_SUITE_P(Console, TargetFormatTable, testing::ValuesIn(format_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The marker points at the empty string that heads image_strings, the fatal
// message at the string behind it.
TEST(TargetFormat, MarkerAndFatalMessageAreTheImageStrings) {
    FormatRun normal({"plain", "x", {}, {}});
    // The letter is one call and the marker the second. The ASSERT also guards the index 1 below.
    ASSERT_EQ(normal.target.calls().size(), 2u);
    const std::uint32_t marker = normal.target.calls()[1].text;

    // A run of 257 plain letters ends in the fatal path before any of it is sent, which leaves the
    // message as the only call.
    FormatRun fatal({"fatal", std::string(257, 'r'), {}, {}, true});
    ASSERT_EQ(fatal.target.calls().size(), 1u);
    const std::uint32_t message = fatal.target.calls()[0].text;

    // The empty string takes one byte, padded to a word, so the string behind it starts exactly 4
    // bytes later.
    EXPECT_EQ(marker % 4, 0u);
    EXPECT_EQ(message, marker + 4) << "the fatal message must follow the empty string";
    // The length of "fatal error in lp_Print!" without its NUL.
    EXPECT_EQ(fatal.target.calls()[0].count, 24);
    // Both strings must lie inside the image and before the payload, not in scratch RAM or on the
    // stack.
    EXPECT_GT(marker, LINK_BASE);
    EXPECT_LT(message, demo_image().sym("PAYLOAD_START"));
}

class TargetWriteTable : public testing::TestWithParam<WriteCase> {};

TEST_P(TargetWriteTable, PutsTheseWordsOnTheLine) {
    const WriteCase& c = GetParam();
    // The context must not influence the output, so each case runs with zero and with an arbitrary
    // pattern, each time on a new board.
    for (std::uint32_t context : {0u, 0x5a5a5a5au}) {
        Target target;
        target.put_string(FORMAT_AT, c.text);
        const std::uint64_t lsr_reads_before = target.board().uart().lsr_reads;
        const Outcome outcome = target.call_recording(
            "console_write", {context, FORMAT_AT, static_cast<std::uint32_t>(c.count), 0},
            target.initial_sp());

        ASSERT_EQ(outcome, Outcome::returned) << target.board().summary().text();
        std::vector<std::uint32_t> expected_words;
        // The whole 32-bit store is compared, so a byte that was zero-extended would fail even
        // though it looks the same on the line.
        for (char byte : c.line) expected_words.push_back(sign_extended(byte));
        EXPECT_EQ(target.thr_words(), expected_words)
            << "text " << show(c.text) << " count " << c.count << " context " << context << "\n  expected "
            << show(c.line) << "\n  actual   " << show(target.line());
        // With nothing to send, the routine must return without polling the UART at all.
        if (c.line.empty()) {
            EXPECT_EQ(target.board().uart().lsr_reads, lsr_reads_before)
                << "a call that sends nothing read LSR";
        }
        EXPECT_TRUE(target.board().uart().other.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Console, TargetWriteTable, testing::ValuesIn(write_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The first three bytes have bit 7 set and are extended with ones. 0x7f is the largest byte
// without it and stays as it is.
TEST(TargetSerial, HighBytesAreStoredAsSignExtendedWords) {
    Target target;
    target.put_string(FORMAT_AT, "\xe9\x80\xff\x7f");
    ASSERT_EQ(target.call_recording("console_write", {0, FORMAT_AT, 4, 0}, target.initial_sp()),
              Outcome::returned);
    EXPECT_EQ(target.thr_words(), (std::vector<std::uint32_t>{0xffffffe9, 0xffffff80, 0xffffffff, 0x7f}));
}

TEST(TargetSerial, NoStoreWhileTheHoldingRegisterIsBusy) {
    Options options;
    options.thre_busy_reads = 3;
    // Starting busy makes the first byte wait as well; otherwise a routine that polls only after
    // its stores could pass.
    options.thre_busy_at_reset = true;
    Target target(options);
    target.put_string(FORMAT_AT, "done!\n");
    ASSERT_EQ(target.call_recording("console_write", {0, FORMAT_AT, 6, 0}, target.initial_sp()),
              Outcome::returned);
    // Six bytes become seven stores, because the newline is followed by a carriage return.
    EXPECT_EQ(target.line(), "done!\n\r");
    EXPECT_EQ(target.board().uart().thr_stores_while_busy, 0u);
    // Seven stores with three busy reads each need at least 21 polls. More are allowed, for a
    // routine that also waits after the last store.
    EXPECT_GE(target.board().uart().lsr_busy_reads, 3u * 7u) << "each wait after a store must poll";
}

class TargetNumberTable : public testing::TestWithParam<NumberCase> {};

TEST_P(TargetNumberTable, BuildsThisFieldAndWritesNothingBehindIt) {
    const NumberCase& c = GetParam();
    Target target;
    constexpr std::uint8_t CANARY = 0xa5;
    // The buffer is filled with a known byte, so a write behind the field shows up as a changed
    // canary.
    target.board().write(BUFFER_AT, std::vector<std::uint8_t>(300, CANARY));
    // o32: four arguments in a0-a3, the other four in the caller's frame at sp + 16.
    const std::uint32_t sp = target.initial_sp() - 32;
    target.board().write32(sp + 16, static_cast<std::uint32_t>(c.width));
    target.board().write32(sp + 20, static_cast<std::uint32_t>(c.left_justify));
    target.board().write32(sp + 24, sign_extended(c.pad_char));
    target.board().write32(sp + 28, static_cast<std::uint32_t>(c.upper_case));

    const Outcome outcome =
        target.board().call(demo_image().sym("format_number"),
                            {BUFFER_AT, c.magnitude, c.base, static_cast<std::uint32_t>(c.negative)}, sp);

    ASSERT_EQ(outcome, Outcome::returned) << target.board().summary().text();
    const auto length = static_cast<std::int32_t>(target.board().reg(V0));
    const auto bytes = target.board().read(BUFFER_AT, 300);
    // The returned length is clamped to what was read, so a wrong one gives a readable mismatch
    // instead of an iterator outside the vector.
    const std::string field(bytes.begin(), bytes.begin() + std::clamp(length, 0, 300));
    EXPECT_EQ(field, c.field) << "magnitude " << c.magnitude << " base " << c.base << " negative "
                              << c.negative << " width " << c.width << " left " << c.left_justify << " pad "
                              << show(std::string(1, c.pad_char)) << " upper " << c.upper_case
                              << "\n  expected " << show(c.field) << "\n  actual   " << show(field);
    EXPECT_EQ(length, static_cast<std::int32_t>(c.field.size()));
    // Counts only behind the expected field: for a field of 5 bytes, all 295 that remain must
    // still be canaries.
    EXPECT_EQ(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(c.field.size()), bytes.end(), CANARY),
              static_cast<std::ptrdiff_t>(300 - c.field.size()))
        << "bytes behind the field changed for " << show(c.field);
}

INSTANTIATE_TEST_SUITE_P(Console, TargetNumberTable, testing::ValuesIn(number_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// console_printf with its argument words as boot_kernel passes them: a1-a3 in
// registers, the rest in the caller's frame from sp + 16.
struct PrintfRun {
    Target target{stopping_at_console_write()};
    Outcome outcome;
    std::uint32_t sp;
    PrintfRun(const std::string& format, const std::vector<std::uint32_t>& words) {
        // Reserves the save area and at least three words more. For six words that is 40 bytes,
        // with the last three words at sp + 16, sp + 20 and sp + 24.
        sp =
            target.initial_sp() - 16 - 4 * static_cast<std::uint32_t>(std::max<std::size_t>(words.size(), 3));
        // The o32 convention keeps sp a multiple of 8. Rounding down can only enlarge the frame,
        // so the words still fit.
        sp &= ~7u;
        target.put_string(FORMAT_AT, format);
        // Registers for which the case gives no word hold distinct patterns, so a conversion that
        // wrongly took one would print it, such as 11111111.
        std::array<std::uint32_t, 4> registers{FORMAT_AT, 0x11111111, 0x22222222, 0x33333333};
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i < 3)
                registers[i + 1] = words[i];
            else
                target.board().write32(sp + 16 + 4 * static_cast<std::uint32_t>(i - 3), words[i]);
        }
        outcome = target.call_recording("console_printf", registers, sp);
    }
};

// One call of console_printf; line is what reaches the UART, with a carriage return after each
// newline.
struct PrintfCase {
    const char* name;
    std::string format;
    std::vector<std::uint32_t> words;
    std::string line;
};
// GoogleTest finds this by the argument's namespace, so it must stay beside PrintfCase. It then
// reports a case by name instead of dumping its bytes.
void PrintTo(const PrintfCase& c, std::ostream* out) { *out << c.name; }

class TargetPrintfTable : public testing::TestWithParam<PrintfCase> {};

TEST_P(TargetPrintfTable, PutsTheseBytesOnTheLine) {
    const PrintfCase& c = GetParam();
    PrintfRun run(c.format, c.words);
    ASSERT_EQ(run.outcome, Outcome::returned) << run.target.board().summary().text();
    EXPECT_EQ(run.target.line(), c.line) << "format " << show(c.format) << "\n  expected " << show(c.line)
                                         << "\n  actual   " << show(run.target.line());
}

INSTANTIATE_TEST_SUITE_P(
    Console, TargetPrintfTable,
    testing::Values(PrintfCase{"start_message",
                               "Starting kernel at %08x...\n\n",
                               {0x80060000},
                               "Starting kernel at 80060000...\n\r\n\r"},
                    PrintfCase{
                        "six_words_in_one_run", "%d %d %d %d %d %d", {1, 2, 3, 4, 5, 6}, "1 2 3 4 5 6"},
                    PrintfCase{"seven_words_in_one_run", "%x%x%x%x%x%x%x", {1, 2, 3, 4, 5, 6, 7}, "1234567"},
                    PrintfCase{"surplus_words_ignored", "plain", {1, 2, 3}, "plain"},
                    PrintfCase{"done", "done!\n", {}, "done!\n\r"}, PrintfCase{"empty", "", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TargetPrintf, StartMessageByteStream) {
    PrintfRun run("Starting kernel at %08x...\n\n", {0x80060000});
    ASSERT_EQ(run.outcome, Outcome::returned);
    const std::vector<std::string> expected = {"Starting kernel at ", "80060000", "...\n\n", MARKER};
    EXPECT_EQ(run.target.call_texts(), expected) << show(run.target.call_texts());
    // 19 letters, 8 digits and 5 characters of the tail make 32, and the two carriage returns make
    // 34. The marker therefore adds no word.
    ASSERT_EQ(run.target.thr_words().size(), 34u);
    EXPECT_EQ(std::vector<std::uint32_t>(run.target.thr_words().end() - 4, run.target.thr_words().end()),
              (std::vector<std::uint32_t>{0x0a, 0x0d, 0x0a, 0x0d}));
}

TEST(TargetPrintf, FatalPathKeepsWhatWasSentAndSpins) {
    // The text and the number go out as they are formatted, so they stay on the line when the run
    // of 257 letters behind them is refused.
    PrintfRun run("ok\n%d" + std::string(257, 'r'), {12});
    EXPECT_EQ(run.outcome, Outcome::spin) << run.target.board().summary().text();
    EXPECT_EQ(run.target.line(), "ok\n\r12fatal error in lp_Print!") << show(run.target.line());
}

// The stack below the caller that one message takes, and the stack bytes that
// the fatal path writes, both seen by filling loader_stack with a pattern.
namespace {

constexpr std::uint32_t STACK_PATTERN = 0x5ee0c0de;

// Fills the whole stack with the pattern, makes one call and notes which words no longer hold it.
// It sees words that were written, not space that was merely reserved.
struct StackRun {
    Target target;
    Outcome outcome;
    std::vector<bool> changed;  // per word of loader_stack, from BSS_END up
    std::uint32_t bottom = demo_image().sym("BSS_END");
    std::uint32_t top = demo_image().sym("STACK_TOP");

    StackRun(const std::string& function, const std::string& format, std::uint32_t word) {
        for (std::uint32_t at = bottom; at < top; at += 4) target.board().write32(at, STACK_PATTERN);
        target.put_string(FORMAT_AT, format);
        // Gives "%257s" a valid empty string to point at when the word passed is STRINGS_AT.
        target.put_string(STRINGS_AT, "");
        target.board().write32(WORDS_AT, word);
        // lp_Print needs the address of the word, console_printf the word itself in a1.
        const std::uint32_t second = function == "lp_Print" ? WORDS_AT : word;
        outcome = target.board().call(demo_image().sym(function), {FORMAT_AT, second, 0, 0},
                                      target.initial_sp());
        for (std::uint32_t at = bottom; at < top; at += 4)
            changed.push_back(target.board().read32(at) != STACK_PATTERN);
    }

    // The stack grows down, so the first changed word from the bottom is the deepest one written.
    // With no change it returns top, the address just past the stack.
    std::uint32_t lowest_changed() const {
        for (std::size_t i = 0; i < changed.size(); ++i)
            if (changed[i]) return bottom + 4 * static_cast<std::uint32_t>(i);
        return top;
    }
};

}  // namespace

TEST(TargetStack, OneMessageStaysWithin512BytesBelowTheCaller) {
    StackRun run("console_printf", "Starting kernel at %08x...\n\n", 0x80060000);
    ASSERT_EQ(run.outcome, Outcome::returned) << run.target.board().summary().text();
    const std::uint32_t depth = run.target.initial_sp() - run.lowest_changed();
    std::cout << "stack of one message below the caller: " << depth << " bytes\n";
    // Also puts the figure into GoogleTest's XML report, where it can be compared between builds.
    RecordProperty("stack_bytes", static_cast<int>(depth));
    EXPECT_GE(depth, 256u) << "the work buffer alone takes 256 bytes";
    EXPECT_LE(depth, 512u);
}

TEST(TargetStack, FatalPathWritesNothingIntoTheWorkBuffer) {
    // A one-letter message touches the frames of lp_Print and console_write but
    // never the work buffer; a field that fails its limit must leave the stack
    // just as untouched.
    StackRun empty("lp_Print", "x", 0);
    ASSERT_EQ(empty.outcome, Outcome::returned);
    for (const char* format : {"%257c", "%-257c", "%257d", "%257s"}) {
        // The same word serves each conversion: a character, a number, or the address of the empty
        // string.
        StackRun fatal("lp_Print", format, STRINGS_AT);
        ASSERT_EQ(fatal.outcome, Outcome::spin) << format;
        for (std::size_t i = 0; i < empty.changed.size(); ++i) {
            // Compares whether a word was touched, not its value, since saved registers and
            // arguments may differ between the two messages.
            EXPECT_EQ(fatal.changed[i], empty.changed[i])
                << format << ": stack word at 0x" << std::hex << (empty.bottom + 4 * i)
                << (fatal.changed[i] ? " written" : " not written") << " unlike a one-letter message";
        }
    }
    // The control: 256 is the widest field accepted, and it must change at least 63 words more
    // than the one-letter message. Otherwise the loop above could pass without being able to see
    // the work buffer.
    StackRun widest("lp_Print", "%256c", 'A');
    ASSERT_EQ(widest.outcome, Outcome::returned);
    EXPECT_GE(std::count(widest.changed.begin(), widest.changed.end(), true),
              std::count(empty.changed.begin(), empty.changed.end(), true) + 256 / 4 - 1)
        << "a full field fills the work buffer (control)";
}
