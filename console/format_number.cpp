// One number field: digits in base 2, 8, 10 or 16, an optional minus sign and
// padding, built in place back to front and then reversed, so that no byte
// beyond the field is ever written.
#include <cstdint>

#include "console/console_internal.h"

namespace {

[[gnu::always_inline]] inline void fill(char* buffer, std::int32_t from, std::int32_t to, char value) {
    for (std::int32_t i = from; i < to; ++i) buffer[i] = value;
}

[[gnu::always_inline]] inline void reverse(char* buffer, std::int32_t left, std::int32_t right) {
    while (left < right) {
        const char byte = buffer[left];
        buffer[left] = buffer[right];
        buffer[right] = byte;
        ++left;
        --right;
    }
}

}  // namespace

extern "C" std::int32_t format_number(char* buffer, std::uint32_t magnitude, std::uint32_t base,
                                      std::int32_t negative, std::int32_t width, std::int32_t left_justify,
                                      char pad_char, std::int32_t upper_case) {
    const char letter_ten = upper_case ? 'A' : 'a';

    // Digits, least significant first; 0 still gives one digit.
    std::int32_t text_length = 0;
    do {
        const std::uint32_t digit = magnitude % base;
        buffer[text_length++] = static_cast<char>(digit < 10 ? '0' + digit : letter_ten + (digit - 10));
        magnitude /= base;
    } while (magnitude != 0);
    if (negative) buffer[text_length++] = '-';

    const std::int32_t field_length = text_length < width ? width : text_length;

    if (left_justify) {
        // Sign and digits first, then blanks; pad_char plays no part.
        fill(buffer, text_length, field_length, ' ');
        reverse(buffer, 0, text_length - 1);
    } else if (negative && pad_char == '0') {
        // Zeros go between the sign and the digits: overwrite the sign, put it last.
        fill(buffer, text_length - 1, field_length - 1, '0');
        buffer[field_length - 1] = '-';
        reverse(buffer, 0, field_length - 1);
    } else {
        fill(buffer, text_length, field_length, pad_char);
        reverse(buffer, 0, field_length - 1);
    }
    return field_length;
}
