/*
 * Loads linked loader images with their symbols and layout, and holds the console text that each
 * boot ending is compared with. default_image and image_with keep what they load for the life of
 * the process, while realistic_image loads anew on each call.
 */
#include "images.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace brevlon::testing {

std::string line(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += '\r';
    }
    return out;
}

// Tests compare the console with BANNER plus one tail byte for byte, so a changed loader message
// must be changed here too.
const std::string BANNER = line("\n\nBrevlon kernel loader for AR7XXX/AR9XXX\n") +
                           line("Copyright (C) 2026 Brevlon kernel loader developers\n");
const std::string SUCCESS_TAIL = line("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
const std::string PROPERTIES_TAIL = line("Incorrect LZMA stream properties!\n\nSystem halted!\n");
const std::string SIZE_TAIL = line("Incorrect kernel size in LZMA stream!\n\nSystem halted!\n");
const std::string DATA_ERROR_TAIL = line("Decompressing kernel... failed, data error!\n\nSystem halted!\n");

std::uint32_t Image::sym(const std::string& name) const {
    const auto it = symbols.find(name);
    if (it == symbols.end())
        throw std::runtime_error("no symbol " + name + " in " + dir + "/loader-link.elf");
    return it->second;
}

namespace {
Image load(const std::string& dir) {
    Image img;
    img.dir = dir;
    img.symbols = board::read_symbols_file(dir + "/loader-link.elf");
    img.layout = board::LoaderLayout::from_symbols(img.symbols);
    return img;
}
}  // namespace

const Image& default_image() {
    static const Image img = load(BREVLON_BUILD_DIR);
    return img;
}

const Image& image_with(const std::string& name, const Bytes& stream) {
    static std::map<std::string, std::unique_ptr<Image>> built;
    // A new name gets a null slot, which stays null if the build throws, so a later call retries.
    // Once filled, the slot is returned whatever `stream` holds.
    auto& slot = built[name];
    if (!slot) slot = std::make_unique<Image>(load(build_image(name, stream)));
    return *slot;
}

std::optional<Image> realistic_image() {
    const std::string dir = BREVLON_REALISTIC_DIR;
    if (dir.empty() || !std::filesystem::exists(dir + "/loader.elf")) return std::nullopt;
    return load(dir);
}

std::uint32_t run_base(bool at_link) { return at_link ? board::LINK_BASE : board::KERNEL_BASE; }

std::optional<std::uint32_t> find_word(const board::Board& b, std::uint32_t from, unsigned words,
                                       std::uint32_t mask, std::uint32_t value) {
    // Bits of `value` outside `mask` would rule out every match.
    for (unsigned i = 0; i < words; ++i)
        if ((b.read32(from + 4 * i) & mask) == value) return from + 4 * i;
    return std::nullopt;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    // Zero padding matters: 0x5d gives 0000005d, and the sweep takes the last two digits with
    // substr(6).
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

}  // namespace brevlon::testing
