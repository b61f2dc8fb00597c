// Numbers on the command lines of the host programs (brevlon-board, lzma-payload):
// unsigned, decimal or 0x-prefixed hex, and no larger than what they set.
#pragma once

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevlon {

// The number in text, from 0 to max; throws std::invalid_argument
// "OPTION: TEXT: what is wrong" for anything else.
inline std::uint64_t parse_number(std::string_view option, std::string_view text, std::uint64_t max) {
    auto refuse = [&](const std::string& why) {
        return std::invalid_argument(std::string(option) + ": " + std::string(text) + ": " + why);
    };
    std::string_view digits = text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2), base = 16;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (text.starts_with('-')) throw refuse("must not be negative");
    if (digits.empty() || error == std::errc::invalid_argument || end != digits.data() + digits.size())
        throw refuse("not a number (decimal or 0x-prefixed hex)");
    if (error == std::errc::result_out_of_range || value > max) {
        std::string largest = std::to_string(max);
        if (max > 0xffff) {
            char hex[24] = "0x";
            *std::to_chars(hex + 2, hex + sizeof hex - 1, max, 16).ptr = '\0';
            largest = largest + " (" + hex + ")";
        }
        throw refuse("above the largest value, " + largest);
    }
    return value;
}

}  // namespace brevlon
