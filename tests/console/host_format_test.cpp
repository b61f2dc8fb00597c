// lp_Print and format_number on the host, with console_write replaced by a
// recorder so that every output call of a message can be seen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console_internal.h"
#include "console_cases.h"
#include "host_support.h"

using namespace brevlon::console_cases;
using brevlon::console_host::argument_words;
using brevlon::console_host::halts;

namespace {

struct OutputCall {
    const void* context;
    const char* text;
    std::int32_t count;
    std::string bytes;  // copied during the call: the work buffer is reused
};
std::vector<OutputCall> recorded;

std::vector<std::string> recorded_texts() {
    std::vector<std::string> texts;
    for (const auto& call : recorded) texts.push_back(call.bytes);
    return texts;
}

}  // namespace

// The output routine that lp_Print calls, recording instead of transmitting.
extern "C" void console_write(void* context, const char* text, std::int32_t count) {
    recorded.push_back({context, text, count, std::string(text, count < 0 ? 0 : count)});
}

class FormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, MakesTheseOutputCalls) {
    const FormatCase& c = GetParam();
    recorded.clear();
    brevlon::console_host::reset_low_memory();
    std::vector<std::uint32_t> words = argument_words(c.args);
    words.push_back(0xdeadbeef);  // a word beyond the case's, never expected in the output

    const bool halted = halts([&] { lp_Print(c.format.c_str(), words.data()); });

    const auto texts = recorded_texts();
    EXPECT_EQ(texts, c.calls) << "format " << show(c.format) << "\n  expected " << show(c.calls)
                              << "\n  actual   " << show(texts);
    EXPECT_EQ(halted, c.fatal) << "format " << show(c.format);
    for (const auto& call : recorded) EXPECT_EQ(call.context, nullptr) << "format " << show(c.format);
}

INSTANTIATE_TEST_SUITE_P(Console, FormatTable, testing::ValuesIn(format_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the calls point: runs and unknown conversions straight into the format,
// the marker at a NUL that is not the format's own, fields outside the format.
TEST(FormatCalls, RunsPointIntoTheFormatAndTheMarkerAtAConstant) {
    const char format[] = "ab%qcd%x";
    const std::uint32_t words[] = {0x1f};
    recorded.clear();
    lp_Print(format, words);

    ASSERT_EQ(recorded.size(), 6u) << show(recorded_texts());
    EXPECT_EQ(recorded[0].text, format);      // "ab"
    EXPECT_EQ(recorded[1].text, format + 3);  // the "q" itself
    EXPECT_EQ(recorded[2].text, format + 4);  // "cd"
    EXPECT_EQ(recorded[4].text, format + 8);  // the empty run at the NUL
    const char* field = recorded[3].text;
    EXPECT_TRUE(field < format || field >= format + sizeof format) << "field built in place of the format";
    const char* marker = recorded[5].text;
    EXPECT_EQ(recorded[5].count, 1);
    EXPECT_EQ(*marker, '\0');
    EXPECT_TRUE(marker < format || marker >= format + sizeof format);

    // The same constant ends every message.
    recorded.clear();
    lp_Print("", words);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].text, marker);
}

// Each field is built afresh from the start of one work buffer.
TEST(FormatCalls, FieldsShareTheStartOfOneWorkBuffer) {
    const char* text = brevlon::console_host::low_copy("xyz");
    const std::uint32_t words[] = {0x12345, 'C',
                                   static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(text))};
    recorded.clear();
    lp_Print("%x%c%5s", words);
    ASSERT_EQ(recorded.size(), 8u) << show(recorded_texts());
    EXPECT_EQ(recorded[1].text, recorded[3].text);
    EXPECT_EQ(recorded[1].text, recorded[5].text);
}

class NumberTable : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTable, BuildsThisFieldAndWritesNothingBehindIt) {
    const NumberCase& c = GetParam();
    constexpr char CANARY = '\xa5';
    std::string buffer(300, CANARY);

    const std::int32_t length = format_number(buffer.data(), c.magnitude, c.base, c.negative, c.width,
                                              c.left_justify, c.pad_char, c.upper_case);

    const std::string field = buffer.substr(0, length < 0 ? 0 : static_cast<std::size_t>(length));
    EXPECT_EQ(field, c.field) << "magnitude " << c.magnitude << " base " << c.base << " negative "
                              << c.negative << " width " << c.width << " left " << c.left_justify << " pad "
                              << show(std::string(1, c.pad_char)) << " upper " << c.upper_case
                              << "\n  expected " << show(c.field) << "\n  actual   " << show(field);
    EXPECT_EQ(length, static_cast<std::int32_t>(c.field.size()));
    EXPECT_EQ(buffer.substr(c.field.size()), std::string(300 - c.field.size(), CANARY))
        << "bytes behind the field changed for " << show(c.field);
}

INSTANTIATE_TEST_SUITE_P(Console, NumberTable, testing::ValuesIn(number_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The buffer's earlier content never shows through, whatever it was.
TEST(NumberField, DoesNotDependOnTheBufferContent) {
    for (char fill : {'\0', ' ', '0', '-', '\xff'}) {
        std::string buffer(40, fill);
        const std::int32_t length = format_number(buffer.data(), 42, 10, 1, 6, 0, '0', 0);
        EXPECT_EQ(buffer.substr(0, length), "-00042") << "buffer filled with " << show(std::string(1, fill));
    }
}
