// Case tables of the console output, shared by the host tests and the tests on
// the emulated board, so that both builds of the same sources meet the same rows.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace brevlon::console_cases {

// ---------------------------------------------------------------------------
// console_write: text and count in, bytes on the line out.

struct WriteCase {
    // Doubles as the gtest parameter name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;  // the bytes that text points at (at least one byte is readable)
    // Sets how many bytes are taken; a terminating NUL in text plays no part. Zero and negative
    // counts send nothing.
    std::int32_t count;
    std::string line;  // the bytes that reach the line, in order
};

// The s suffix keeps embedded NULs: "ab\0cd"s holds five bytes, whereas the plain literal would
// convert to a string of two. A row with a NUL in its bytes needs the suffix in both text and
// line.
inline std::vector<WriteCase> write_cases() {
    using namespace std::string_literals;
    // A NUL is dropped only when it is the whole call: count 1 on "\0" sends nothing, while count
    // 2 on "\0\0" sends both bytes. The carriage return is added after a line feed whatever its
    // neighbours are, so "\r\n" becomes "\r\n\r".
    return {
        {"done_message", "done!\n", 6, "done!\n\r"},
        {"end_of_message_marker", "\0"s, 1, ""},
        {"one_letter", "A", 1, "A"},
        {"one_line_feed", "\n", 1, "\n\r"},
        {"two_line_feeds", "\n\n", 2, "\n\r\n\r"},
        {"carriage_return_line_feed", "\r\n", 2, "\r\n\r"},
        {"two_nuls", "\0\0"s, 2, "\0\0"s},
        {"line_feed_nul_return", "\n\0\r"s, 3, "\n\r\0\r"s},
        {"nul_inside_run", "ab\0cd"s, 5, "ab\0cd"s},
        {"nul_then_more_count_one", "\0abc"s, 1, ""},
        {"nul_first_count_two", "\0A"s, 2, "\0A"s},
        {"count_zero", "abc", 0, ""},
        {"count_minus_one", "abc", -1, ""},
        {"count_most_negative", "abc", INT32_MIN, ""},
        {"high_bytes", "\xe9\x80\xff\x7f", 4, "\xe9\x80\xff\x7f"},
    };
}

// ---------------------------------------------------------------------------
// format_number: eight arguments in, one field out.

struct NumberCase {
    const char* name;
    // Absolute value, with the sign carried in negative. Being unsigned, it can hold 2147483648,
    // the size of the most negative 32-bit number, which no int32_t can.
    std::uint32_t magnitude;
    std::uint32_t base;
    // Nonzero puts a minus sign in the field. The sign counts towards width, so 42 in width 5 with
    // zero padding gives "-0042", not "-00042".
    std::int32_t negative;
    // A minimum that never cuts: 12345 in width 3 stays whole. Zero or a negative width means no
    // padding.
    std::int32_t width;
    // Nonzero moves the padding behind the text and makes it blanks whatever pad_char says, since
    // zeros there would read as part of the number.
    std::int32_t left_justify;
    // '0' pads between the minus sign and the digits; the other characters used here pad before
    // the sign, so -7 in width 4 with '*' is "**-7".
    char pad_char;
    // Affects only the letters of base 16; the rows for bases 2, 8 and 10 expect plain digits with
    // it set.
    std::int32_t upper_case;
    std::string field;
};

// No field may exceed 300 bytes, the size of the buffer in the host test, which fills it with a
// canary byte and compares what lies behind the field. The longest rows use 256.
inline std::vector<NumberCase> number_cases() {
    // Take most_negative_zero_padded: ten digits and the sign make 11 characters, so width 12
    // leaves room for one zero, placed after the sign: "-02147483648".
    return {
        {"zero", 0, 10, 0, 0, 0, ' ', 0, "0"},
        {"zero_hex_zero_padded", 0, 16, 0, 4, 0, '0', 0, "0000"},
        {"zero_binary", 0, 2, 0, 0, 0, ' ', 0, "0"},
        {"zero_octal", 0, 8, 0, 0, 0, ' ', 0, "0"},
        {"nine", 9, 10, 0, 1, 0, ' ', 0, "9"},
        {"ten", 10, 10, 0, 1, 0, ' ', 0, "10"},
        {"byte_binary", 255, 2, 0, 0, 0, ' ', 0, "11111111"},
        {"byte_octal", 255, 8, 0, 0, 0, ' ', 0, "377"},
        {"byte_hex", 255, 16, 0, 0, 0, ' ', 0, "ff"},
        {"byte_hex_upper", 255, 16, 0, 0, 0, ' ', 1, "FF"},
        {"all_ones_binary", 0xffffffff, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
        {"all_ones_octal", 0xffffffff, 8, 0, 0, 0, ' ', 0, "37777777777"},
        {"all_ones_decimal", 0xffffffff, 10, 0, 0, 0, ' ', 0, "4294967295"},
        {"all_ones_hex", 0xffffffff, 16, 0, 0, 0, ' ', 0, "ffffffff"},
        {"all_ones_hex_upper", 0xffffffff, 16, 0, 0, 0, ' ', 1, "FFFFFFFF"},
        {"largest_positive", 0x7fffffff, 10, 0, 0, 0, ' ', 0, "2147483647"},
        {"most_negative", 0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        {"most_negative_zero_padded", 0x80000000, 10, 1, 12, 0, '0', 0, "-02147483648"},
        {"blank_padded", 42, 10, 0, 5, 0, ' ', 0, "   42"},
        {"zero_padded", 42, 10, 0, 5, 0, '0', 0, "00042"},
        {"left_ignores_zero_pad", 42, 10, 0, 5, 1, '0', 0, "42   "},
        {"negative_blank_padded", 42, 10, 1, 5, 0, ' ', 0, "  -42"},
        {"negative_zero_padded", 42, 10, 1, 5, 0, '0', 0, "-0042"},
        {"negative_left", 42, 10, 1, 5, 1, ' ', 0, "-42  "},
        {"negative_left_zero_pad", 42, 10, 1, 5, 1, '0', 0, "-42  "},
        {"negative_width_equals_text", 42, 10, 1, 3, 0, '0', 0, "-42"},
        {"negative_width_below_text", 42, 10, 1, 2, 0, '0', 0, "-42"},
        {"width_below_text_cuts_nothing", 12345, 10, 0, 3, 0, '0', 0, "12345"},
        {"negative_width_is_none", 42, 10, 0, -1, 0, '0', 0, "42"},
        {"kernel_address", 0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
        {"hex_zero_padded", 0x1234, 16, 0, 8, 0, '0', 0, "00001234"},
        {"hex_upper_blank_padded", 0xbeef, 16, 0, 8, 0, ' ', 1, "    BEEF"},
        {"hex_left_justified", 0xbeef, 16, 0, 8, 1, '0', 0, "beef    "},
        {"binary_zero_padded", 5, 2, 0, 8, 0, '0', 0, "00000101"},
        {"upper_case_binary", 5, 2, 0, 0, 0, ' ', 1, "101"},
        {"upper_case_octal", 0xffffffff, 8, 0, 0, 0, ' ', 1, "37777777777"},
        {"upper_case_decimal", 1234567890, 10, 0, 0, 0, ' ', 1, "1234567890"},
        {"odd_pad_char", 7, 10, 1, 4, 0, '*', 0, "**-7"},
        {"widest_field", 1, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "1"},
        {"widest_field_left", 0xffffffff, 2, 0, 256, 1, ' ', 0, std::string(32, '1') + std::string(224, ' ')},
    };
}

// ---------------------------------------------------------------------------
// lp_Print: a format and argument words in, the output calls of one message out.

// One argument word: a number, or (text set) the address of a NUL-terminated
// copy of text that the runner places in memory.
struct Arg {
    std::uint32_t word = 0;
    // Only the pointer is kept, so the characters must outlive the table. Null, not an empty
    // string, is what selects word instead.
    const char* text = nullptr;
};
inline Arg str(const char* text) { return {0, text}; }

// Built by count because std::string("\0") would stop at the NUL and be empty.
inline const std::string MARKER(1, '\0');  // the end-of-message marker's one NUL
inline const std::string FATAL = "fatal error in lp_Print!";

struct FormatCase {
    const char* name;
    std::string format;
    // May hold more than the format consumes: "end%" gets the word 42 to show that a cut directive
    // prints nothing from it.
    std::vector<Arg> args;
    // The text run before each directive and the one at the end count as calls even when empty, so
    // "%d%d" with 1 and 2 expects "", "1", "", "2", "" and then the marker.
    std::vector<std::string> calls;  // texts of the output calls, marker or fatal message last
    bool fatal = false;              // the message ends in the fatal path
};

// A directive has its parts in the order l, minus, zero, width, precision. A part out of place is
// taken as an unknown conversion: that one character is output, no argument word is used, and the
// rest is plain text. In "%0-5d" the minus follows the zero, so the calls are "", "-", "5d" and
// the marker.
inline std::vector<FormatCase> format_cases() {
    using namespace std::string_literals;
    // 256 bytes is the longest run that passes; one more ends in the fatal path. Both runs are
    // copied into the rows' own strings, so they can be locals.
    const std::string run256(256, 'r');
    const std::string run257(257, 'r');
    const std::string blanks255(255, ' ');
    // Static because str keeps only the pointer: the rows are used after this function returns,
    // when a local string would be gone.
    static const std::string string256(256, 's');
    static const std::string string300(300, 's');
    const std::string M = MARKER;
    // Widths wrap modulo 2^32 and are then read as signed: 4294967301 is 4294967296 + 5, so it
    // pads to 5, while 2147483648 turns negative and pads nothing. Fatal rows keep the calls made
    // before the limit was hit and end with FATAL in place of the marker.
    return {
        // the message loop and the order of calls
        {"empty_format", "", {}, {"", M}},
        {"plain_text", "abc", {}, {"abc", M}},
        {"two_directives_back_to_back", "%d%d", {{1}, {2}}, {"", "1", "", "2", "", M}},
        {"percent_percent", "%%", {}, {"", "%", "", M}},
        {"trailing_percent", "end%", {{42}}, {"end", "", M}},
        {"directive_cut_after_flags", "end%-05", {{42}}, {"end", "", M}},
        {"cut_after_l", "%l", {}, {"", "", M}},
        {"cut_after_dot", "%.", {}, {"", "", M}},
        {"cut_after_precision", "%5.3", {}, {"", "", M}},
        {"unknown_takes_no_word", "%q%d", {{7}}, {"", "q", "", "7", "", M}},
        {"upper_case_unknown", "%B%C%S%x", {{0xab}}, {"", "B", "", "C", "", "S", "", "ab", "", M}},
        {"high_bytes_are_ordinary", "\xe9%\xff\x80", {}, {"\xe9", "\xff", "\x80", M}},
        {"start_message",
         "Starting kernel at %08x...\n\n",
         {{0x80060000}},
         {"Starting kernel at ", "80060000", "...\n\n", M}},
        {"five_words_in_order",
         "%d %s %c %x %u",
         {{0xffffffff}, str("ab"), {0x43}, {255}, {7}},
         {"", "-1", " ", "ab", " ", "C", " ", "ff", " ", "7", "", M}},

        // the directive grammar (argument word 42 where one is taken)
        {"zero_flag_then_minus", "%0-5d", {{42}}, {"", "-", "5d", M}},
        {"second_minus_is_conversion", "%--5d", {{42}}, {"", "-", "5d", M}},
        {"second_l_is_conversion", "%lld", {{42}}, {"", "l", "d", M}},
        {"l_after_width", "%08lx", {{42}}, {"", "l", "x", M}},
        {"l_after_minus", "%-l5d", {{42}}, {"", "l", "5d", M}},
        {"l_then_flags", "%l-5d", {{42}}, {"", "42   ", "", M}},
        {"l_after_width_digits", "%5ld", {{42}}, {"", "l", "d", M}},
        {"zero_flag_width_zero", "%00d", {{42}}, {"", "42", "", M}},
        {"zero_flag_then_width", "%005d", {{42}}, {"", "00042", "", M}},
        {"precision_ignored", "%5.3d", {{42}}, {"", "   42", "", M}},
        {"percent_with_width", "%5%", {{42}}, {"", "%", "", M}},
        {"malformed_takes_no_word", "%0-5d%u", {{42}}, {"", "-", "5d", "42", "", M}},

        // width arithmetic wraps at 32 bits
        {"width_wraps_to_one", "%4294967297d", {{42}}, {"", "42", "", M}},
        {"width_wraps_to_five", "%4294967301d", {{42}}, {"", "   42", "", M}},
        {"width_wraps_negative", "%2147483648d", {{42}}, {"", "42", "", M}},
        {"string_width_wraps_negative", "%2147483648s", {str("ab")}, {"", "ab", "", M}},
        {"char_width_wraps_negative", "%2147483648c", {{'A'}}, {"", "A", "", M}},

        // number conversions
        {"binary", "%b", {{5}}, {"", "101", "", M}},
        {"octal_upper", "%O", {{0xffffffff}}, {"", "37777777777", "", M}},
        {"octal", "%o", {{8}}, {"", "10", "", M}},
        {"most_negative_decimal", "%d", {{0x80000000}}, {"", "-2147483648", "", M}},
        {"signed_upper", "%D", {{0xffffffff}}, {"", "-1", "", M}},
        {"unsigned", "%u", {{0xffffffff}}, {"", "4294967295", "", M}},
        {"unsigned_upper", "%U", {{0xffffffff}}, {"", "4294967295", "", M}},
        {"hex", "%x", {{0xabcdef}}, {"", "abcdef", "", M}},
        {"hex_upper", "%X", {{0xabcdef}}, {"", "ABCDEF", "", M}},
        {"decimal_zero", "%d", {{0}}, {"", "0", "", M}},
        {"hex_zero_padded", "%08x", {{0}}, {"", "00000000", "", M}},
        {"negative_blank_padded", "%5d", {{static_cast<std::uint32_t>(-42)}}, {"", "  -42", "", M}},
        {"negative_zero_padded", "%05d", {{static_cast<std::uint32_t>(-42)}}, {"", "-0042", "", M}},
        {"negative_left", "%-5d", {{static_cast<std::uint32_t>(-42)}}, {"", "-42  ", "", M}},
        {"negative_left_zero", "%-05d", {{static_cast<std::uint32_t>(-42)}}, {"", "-42  ", "", M}},

        // character fields
        {"char_low_byte_only", "%c", {{0x12345641}}, {"", "A", "", M}},
        {"char_zero_flag", "%0c", {{'A'}}, {"", "A", "", M}},
        {"char_width_one", "%1c", {{'A'}}, {"", "A", "", M}},
        {"char_width_five", "%5c", {{'A'}}, {"", "    A", "", M}},
        {"char_zero_flag_pads_blanks", "%05c", {{'A'}}, {"", "    A", "", M}},
        {"char_left", "%-5c", {{'A'}}, {"", "A    ", "", M}},
        {"char_nul", "%c", {{0}}, {"", "\0"s, "", M}},
        {"char_nul_padded", "%3c", {{0}}, {"", "  \0"s, "", M}},

        // string fields
        {"string", "%s", {str("hello")}, {"", "hello", "", M}},
        {"string_width_below_length", "%3s", {str("hello")}, {"", "hello", "", M}},
        {"string_padded", "%10s", {str("hello")}, {"", "     hello", "", M}},
        {"string_zero_flag_pads_blanks", "%010s", {str("hello")}, {"", "     hello", "", M}},
        {"string_left", "%-10s", {str("hello")}, {"", "hello     ", "", M}},
        {"string_precision_ignored", "%.1s", {str("hello")}, {"", "hello", "", M}},
        {"string_empty", "%s", {str("")}, {"", "", "", M}},
        {"string_empty_padded", "%5s", {str("")}, {"", "     ", "", M}},

        // the 256-byte limits
        {"run_of_256", run256, {}, {run256, M}},
        {"run_of_257", run257, {}, {FATAL}, true},
        {"run_of_257_after_output", "ab%d" + run257, {{5}}, {"ab", "5", FATAL}, true},
        {"number_width_256", "%256d", {{1}}, {"", blanks255 + "1", "", M}},
        {"char_width_256", "%256c", {{'A'}}, {"", blanks255 + "A", "", M}},
        {"string_of_256", "%s", {str(string256.c_str())}, {"", string256, "", M}},
        {"number_width_257", "%257d", {{1}}, {"", FATAL}, true},
        {"char_width_257", "%257c", {{'A'}}, {"", FATAL}, true},
        {"char_left_width_257", "%-257c", {{'A'}}, {"", FATAL}, true},
        {"string_width_257", "%257s", {str("")}, {"", FATAL}, true},
        {"string_of_300", "%s", {str(string300.c_str())}, {"", FATAL}, true},
    };
}

// The bytes that a run of output calls puts on the line: console_write drops a
// lone NUL and follows each line feed with a carriage return.
inline std::string line_bytes(const std::vector<std::string>& calls) {
    std::string line;
    for (const auto& call : calls) {
        // The whole call is compared, so a "%c" field of one NUL is skipped as well, while blanks
        // followed by a NUL pass complete.
        if (call == MARKER) continue;
        for (char byte : call) {
            line += byte;
            if (byte == '\n') line += '\r';
        }
    }
    return line;
}

// Test names in gtest's output instead of the bytes of the case.
inline void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }
// gtest finds these overloads by argument-dependent lookup, so they must stay in the namespace of
// the case types.
inline void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }
inline void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// Printable form of bytes for failure messages.
inline std::string show(const std::string& bytes) {
    static const char* const hex = "0123456789abcdef";
    std::string out = "\"";
    // Unsigned, because a high byte in a signed char would be negative and index the digit table
    // out of range. Byte 0xe9 splits into 14 and 9 and prints as \xe9. Quotes and backslashes are
    // escaped too, so the output stays unambiguous.
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out + "\"";
}

inline std::string show(const std::vector<std::string>& calls) {
    std::string out = "{";
    // An empty call shows as "" between its commas, so missing and empty calls can be told apart.
    for (std::size_t i = 0; i < calls.size(); ++i) out += (i ? ", " : "") + show(calls[i]);
    return out + "}";
}

}  // namespace brevlon::console_cases
