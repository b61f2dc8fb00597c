// console_put_char, console_write and console_printf on the host, against a
// scripted UART that records every register access.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/console_internal.h"
#include "console/uart.h"
#include "console_cases.h"
#include "host_support.h"

using namespace brevlon::console_cases;
using brevlon::console_host::halts;
using brevlon::console_host::uart_mock;
using brevlon::console_host::UartAccess;
using brevlon::uart::UART_LSR;
using brevlon::uart::UART_THR;

namespace {

// The mock's read32 answers with this same value once its script is used up, so the two constants
// must stay equal.
constexpr std::uint32_t IDLE = 0x60;

// Going through int8_t makes the result independent of whether plain char is signed: '\xe9' gives
// 0xffffffe9 and '\x7f' gives 0x7f.
std::uint32_t sign_extended(char byte) { return static_cast<std::uint32_t>(static_cast<std::int8_t>(byte)); }

}  // namespace

class WriteTable : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteTable, PutsTheseBytesOnTheLine) {
    const WriteCase& c = GetParam();
    // The same line is expected for a null context and for a made-up address, so console_write
    // must neither dereference the context nor let it change the output.
    for (void* context : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x5a5a5a5a)}) {
        uart_mock().reset();
        console_write(context, c.text.data(), c.count);

        const std::string line = uart_mock().line();
        EXPECT_EQ(line, c.line) << "text " << show(c.text) << " count " << c.count << " context " << context
                                << "\n  expected " << show(c.line) << "\n  actual   " << show(line);
        // Each character: wait for THRE, store, wait again; nothing else.
        std::vector<UartAccess> expected;
        // Built from the expected line, not from the text, because the two can differ in length: a
        // newline goes out as two bytes and so needs six accesses, while a NUL needs none.
        for (char byte : c.line) {
            expected.push_back({false, UART_LSR, IDLE});
            expected.push_back({true, UART_THR, sign_extended(byte)});
            expected.push_back({false, UART_LSR, IDLE});
        }
        EXPECT_EQ(uart_mock().accesses, expected)
            << "register accesses for text " << show(c.text) << " count " << c.count;
    }
}

INSTANTIATE_TEST_SUITE_P(Console, WriteTable, testing::ValuesIn(write_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialTransmit, HighBytesAreStoredAsSignExtendedWords) {
    uart_mock().reset();
    console_write(nullptr, "\xe9\x80\xff\x7f", 4);
    // Compares whole stored words, since line() keeps just the low byte and would hide a missing
    // sign extension.
    EXPECT_EQ(uart_mock().thr_words(),
              (std::vector<std::uint32_t>{0xffffffe9, 0xffffff80, 0xffffffff, 0x7f}));
}

TEST(SerialTransmit, WaitsForThreAloneBeforeAndAfterTheStore) {
    // Busy, then every bit but THRE, then THRE; after the store THRE with other
    // bits, so the second wait ends at once.
    uart_mock().reset({0x00, 0xdf, 0x20, 0xff, 0x00, 0x00, 0x20});
    console_put_char('A');
    // The first character uses up four script entries: 0x00 and 0xdf keep it waiting, 0x20 lets it
    // store, 0xff ends the second wait. This one takes the last three, and its wait after the
    // store finds the script empty and reads IDLE.
    console_put_char(static_cast<std::int32_t>(0xffffff80));

    const std::vector<UartAccess> expected = {
        {false, UART_LSR, 0x00}, {false, UART_LSR, 0xdf}, {false, UART_LSR, 0x20},
        {true, UART_THR, 'A'},   {false, UART_LSR, 0xff}, {false, UART_LSR, 0x00},
        {false, UART_LSR, 0x00}, {false, UART_LSR, 0x20}, {true, UART_THR, 0xffffff80},
        {false, UART_LSR, IDLE},
    };
    EXPECT_EQ(uart_mock().accesses, expected);
}

// Whole messages through console_printf, lp_Print and console_write.
struct MessageCase {
    const char* name;
    // The bytes after newline handling, so a "\n" in the format stands here as "\n\r".
    std::string line;
    // A plain function pointer, so the lambdas in the table can't capture anything; the arguments
    // are written inside them.
    void (*print)();
};

// GoogleTest finds this by overload lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class MessageTable : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageTable, PutsTheseBytesOnTheLine) {
    const MessageCase& c = GetParam();
    uart_mock().reset();
    c.print();
    EXPECT_EQ(uart_mock().line(), c.line)
        << c.name << "\n  expected " << show(c.line) << "\n  actual   " << show(uart_mock().line());
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Console, MessageTable,
    testing::Values(MessageCase{"start_message", "Starting kernel at 80060000...\n\r\n\r",
                                [] { console_printf("Starting kernel at %08x...\n\n", 0x80060000u); }},
                    MessageCase{"six_words_in_one_run", "1 2 3 4 5 6",
                                [] { console_printf("%d %d %d %d %d %d", 1, 2, 3, 4, 5, 6); }},
                    MessageCase{"surplus_words_ignored", "plain", [] { console_printf("plain", 1, 2, 3); }},
                    MessageCase{"done", "done!\n\r", [] { console_printf("done!\n"); }},
                    MessageCase{"empty", "", [] { console_printf(""); }},
                    MessageCase{"nul_character_sends_nothing", "<>", [] { console_printf("<%c>", 0); }},
                    MessageCase{"messages_continue_a_line", "Decompressing kernel... done!\n\r",
                                [] {
                                    // Two calls in one case show that nothing is sent between
                                    // messages: the second continues right behind the space.
                                    console_printf("Decompressing kernel... ");
                                    console_printf("done!\n");
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The host entry gathers every word that the format takes, however many.
template <std::size_t... I>
void print_numbers(const char* format, std::index_sequence<I...>) {
    // Expands to one separate argument per index, 1 up to the length of the sequence, which a loop
    // could not do for a variadic call.
    console_printf(format, static_cast<unsigned>(I + 1)...);
}

TEST(PrintEntry, PassesEveryWordOfALongFormat) {
    constexpr std::size_t count = 70;
    std::string format, expected;
    // The comma joins both appends into the single loop body, so format and expected grow in step:
    // "%d %d " goes with "1 2 ".
    for (std::size_t i = 1; i <= count; ++i) format += "%d ", expected += std::to_string(i) + " ";
    uart_mock().reset();
    print_numbers(format.c_str(), std::make_index_sequence<count>());
    EXPECT_EQ(uart_mock().line(), expected) << show(uart_mock().line());
}

// Checks the access log rather than the line, so even a status read without a store would fail. A
// zero count and a lone NUL must both return before the first wait.
TEST(PrintEntry, MessagesThatSendNothingTouchNoRegister) {
    uart_mock().reset();
    console_printf("");
    console_printf("%c", 0);
    console_printf("%s", brevlon::console_host::low_copy(""));
    console_write(nullptr, "x", 0);
    console_write(nullptr, "\0", 1);
    EXPECT_TRUE(uart_mock().accesses.empty()) << uart_mock().accesses.size() << " accesses";
}

TEST(PrintEntry, FatalPathSendsWhatCameBeforeThenTheMessageAndStops) {
    uart_mock().reset();
    // The 257-character run is what triggers the fatal message, and none of its characters are
    // expected on the line. The text and the number before it are already sent by then.
    const std::string format = "ok\n%d" + std::string(257, 'r');
    // The replaced halt() throws or aborts and never returns, so the call has to run inside halts,
    // which reports the stop as a bool.
    const bool halted = halts([&] { console_printf(format.c_str(), 12); });
    EXPECT_TRUE(halted);
    EXPECT_EQ(uart_mock().line(), "ok\n\r12fatal error in lp_Print!") << show(uart_mock().line());
}
