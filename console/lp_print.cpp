// The formatter: literal runs go out straight from the format, each directive's
// field is built in a 256-byte work buffer and goes out in one call, and the
// end-of-message marker closes the message.
#include <cstdint>

#include "console/console_internal.h"
#include "console/directive.h"
#include "console/image_string.h"

namespace {

using brevlon::console::Directive;
using brevlon::console::parse_directive;
using brevlon::console::WORK_BUFFER_SIZE;

// Its NUL is the end-of-message marker; it heads the image's strings.
IMAGE_STRING("00") const char end_of_message[] = "";
IMAGE_STRING("01") const char fatal_message[] = "fatal error in lp_Print!";
constexpr std::int32_t FATAL_MESSAGE_LENGTH = sizeof fatal_message - 1;

// The one output routine, fixed at build time.
constexpr output_fn output = console_write;

// A run or field longer than the work buffer stops the system for good.
[[noreturn, gnu::always_inline]] inline void fatal() {
    output(nullptr, fatal_message, FATAL_MESSAGE_LENGTH);
    brevlon::console::halt();
}

[[gnu::always_inline]] inline void check_length(std::int32_t length) {
    if (length > WORK_BUFFER_SIZE) fatal();
}

// Writes length bytes: text (text_length bytes) and blanks, the blanks behind
// the text when left_justify is set and in front of it otherwise.
[[gnu::always_inline]] inline void place_text(char* buffer, const char* text, std::int32_t text_length,
                                              std::int32_t length, bool left_justify) {
    const std::int32_t blanks = length - text_length;
    const std::int32_t text_start = left_justify ? 0 : blanks;
    const std::int32_t blanks_start = left_justify ? text_length : 0;
    for (std::int32_t i = 0; i < blanks; ++i) buffer[blanks_start + i] = ' ';
    for (std::int32_t i = 0; i < text_length; ++i) buffer[text_start + i] = text[i];
}

}  // namespace

extern "C" void lp_Print(const char* format, const std::uint32_t* args) {
    char buffer[WORK_BUFFER_SIZE];
    const char* cursor = format;

    for (;;) {
        // A literal run up to the next NUL or "%", sent even when empty.
        const char* run = cursor;
        while (*cursor != '\0' && *cursor != '%') ++cursor;
        const auto run_length = static_cast<std::uint32_t>(cursor - run);
        if (run_length > WORK_BUFFER_SIZE) fatal();
        output(nullptr, run, static_cast<std::int32_t>(run_length));
        if (*cursor == '\0') {
            output(nullptr, end_of_message, 1);
            return;
        }

        // A directive. Cut off by the NUL: nothing for it; the next run starts at the NUL.
        const Directive directive = parse_directive(cursor + 1);
        const bool left_justify = directive.left_justify;
        const char pad_char = directive.pad_char;
        const std::int32_t width = directive.width;
        cursor = directive.conversion;
        const char conversion = *cursor;
        if (conversion == '\0') continue;
        const char* const conversion_at = cursor++;

        std::uint32_t base = 0;
        bool negative = false;
        bool upper_case = false;
        switch (conversion) {
            case 'b': base = 2; break;
            case 'o':
            case 'O': base = 8; break;
            case 'd':
            case 'D':
                base = 10;
                negative = static_cast<std::int32_t>(*args) < 0;
                break;
            case 'u':
            case 'U': base = 10; break;
            case 'x': base = 16; break;
            case 'X':
                base = 16;
                upper_case = true;
                break;

            case 'c': {
                // A wrapped, negative width counts as none.
                const std::int32_t length = width > 0 ? width : 1;
                check_length(length);
                const char character = static_cast<char>(*args++);
                place_text(buffer, &character, 1, length, left_justify);
                output(nullptr, buffer, length);
                continue;
            }

            case 's': {
                const auto* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(*args++));
                std::int32_t text_length = 0;
                while (text[text_length] != '\0') ++text_length;
                const std::int32_t length = width > text_length ? width : text_length;
                check_length(length);
                place_text(buffer, text, text_length, length, left_justify);
                output(nullptr, buffer, length);
                continue;
            }

            default:
                // Anything else prints itself; flags and width do not matter.
                output(nullptr, conversion_at, 1);
                continue;
        }

        // A number field: its text is at most 33 bytes, so only the width can overflow.
        check_length(width);
        const std::uint32_t word = *args++;
        const std::uint32_t magnitude = negative ? 0u - word : word;
        const std::int32_t length =
            format_number(buffer, magnitude, base, negative, width, left_justify, pad_char, upper_case);
        output(nullptr, buffer, length);
    }
}
