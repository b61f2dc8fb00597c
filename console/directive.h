// The directive grammar of lp_Print: "%", one optional "l", "-", "0", width
// digits (32-bit, wrapping), a precision that has no effect, the conversion.
#ifndef BREVLON_CONSOLE_DIRECTIVE_H
#define BREVLON_CONSOLE_DIRECTIVE_H

#include <cstdint>

namespace brevlon::console {

struct Directive {
    bool left_justify;
    char pad_char;           // '0' with the "0" flag, else a blank
    std::int32_t width;      // 0 when no digits are given
    const char* conversion;  // the conversion character; NUL when the format ends first
};

[[gnu::always_inline]] inline bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Parses the directive whose "%" stands right before `cursor`.
[[gnu::always_inline]] inline Directive parse_directive(const char* cursor) {
    if (*cursor == 'l') ++cursor;
    const bool left_justify = *cursor == '-';
    if (left_justify) ++cursor;
    const char pad_char = *cursor == '0' ? '0' : ' ';
    if (pad_char == '0') ++cursor;
    std::uint32_t width_digits = 0;  // wraps at 32 bits, by design
    while (is_digit(*cursor)) width_digits = width_digits * 10 + static_cast<std::uint32_t>(*cursor++ - '0');
    if (*cursor == '.') {
        ++cursor;
        while (is_digit(*cursor)) ++cursor;
    }
    return {left_justify, pad_char, static_cast<std::int32_t>(width_digits), cursor};
}

}  // namespace brevlon::console

#endif
