/*
 * Builds the console texts that a boot is compared with, and finds addresses and instruction words
 * in the emulated board's RAM. The texts pass through line() during static initialisation, so
 * another file's static initialisers must not rely on them.
 */
#include "boot.h"

#include <cstdio>

namespace brevlon::testing {

// An empty line gets its own carriage return: "\n\n" becomes "\n\r\n\r".
std::string line(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += '\r';
    }
    return out;
}

const std::string BANNER = line("\n\nBrevlon kernel loader for AR7XXX/AR9XXX\n") +
                           line("Copyright (C) 2026 Brevlon kernel loader developers\n");
const std::string SUCCESS_TAIL = line("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
const std::string PROPERTIES_TAIL = line("Incorrect LZMA stream properties!\n\nSystem halted!\n");
const std::string SIZE_TAIL = line("Incorrect kernel size in LZMA stream!\n\nSystem halted!\n");
const std::string DATA_ERROR_TAIL = line("Decompressing kernel... failed, data error!\n\nSystem halted!\n");

std::uint32_t run_base(bool at_link) { return at_link ? board::LINK_BASE : board::KERNEL_BASE; }

// Bits of value outside mask make a match impossible. Mask 0xffff0000 with value 0x04110000 finds
// a bal whatever its branch offset.
std::optional<std::uint32_t> find_word(const board::Board& b, std::uint32_t from, unsigned words,
                                       std::uint32_t mask, std::uint32_t value) {
    for (unsigned i = 0; i < words; ++i)
        if ((b.read32(from + 4 * i) & mask) == value) return from + 4 * i;
    return std::nullopt;
}

// Pads to eight digits: 0x5a gives "0000005a".
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

}  // namespace brevlon::testing
