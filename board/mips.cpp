/*
 * Turns register names into numbers and exception numbers into words for messages. Neither lookup
 * throws on unknown input: one returns an empty optional, the other a general word.
 */
#include "mips.hpp"

namespace brevlon::board {

std::optional<unsigned> register_number(const std::string& name) {
    // The table lists register 30 as "fp" only.
    if (name == "s8") return 30;
    for (unsigned i = 0; i < 32; ++i)
        if (name == mips::GPR_NAMES[i]) return i;
    const std::string digits = name.starts_with("$") ? name.substr(1) : name;
    // Allowing one or two decimal digits keeps std::stoul from throwing; "$29" gives 29, while "$"
    // alone is refused.
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned n = unsigned(std::stoul(digits));
    // Two digits reach 99, so "32" still has to be refused here.
    return n < 32 ? std::optional<unsigned>(n) : std::nullopt;
}

namespace mips {

const char* exception_name(int n) {
    switch (n) {
        case 8: return "interrupt";
        case 12: return "address error on load/fetch";
        case 13: return "address error on store";
        case 15: return "bus error on fetch";
        case 17: return "syscall";
        case 18: return "break";
        case 19: return "coprocessor unusable";
        case 20: return "reserved instruction";
        case 21: return "integer overflow";
        case 22: return "trap";
        case 26: return "TLB miss on load/fetch";
        case 27: return "TLB miss on store";
        case 28: return "bus error on data";
        default: return "exception";
    }
}

}  // namespace mips
}  // namespace brevlon::board
