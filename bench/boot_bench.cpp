// Boots an image on the emulated board and prints where its instructions go:
// per phase from entry to hand-off, per kernel byte, the image's code and
// strings size, and the deepest stack reached. Instruction counts on the
// emulated core are exact and repeatable.
//   boot-bench IMAGE_DIR   (holds loader.elf and loader-link.elf)
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.hpp"

using namespace brevlon::board;

namespace {

int bench(const std::string& dir) {
    const auto symbols = read_symbols_file(dir + "/loader-link.elf");
    // C names as they are; C++ names by their mangled form's identifier.
    auto sym = [&](const std::string& name) {
        if (auto it = symbols.find(name); it != symbols.end()) return it->second;
        const std::string mangled = std::to_string(name.size()) + name;
        for (const auto& [symbol, value] : symbols)
            if (symbol.rfind("_Z", 0) == 0 && symbol.find(mangled) != std::string::npos) return value;
        throw std::out_of_range("no symbol " + name);
    };

    struct Phase {
        const char* name;
        std::uint32_t ends_at;  // the phase ends when this address is reached (0: at the kernel's entry)
    };
    const Phase phases[] = {
        {"start-up: copy, flush, BSS", sym("boot_kernel")},
        {"banner", sym("stream_read_byte")},
        {"header, properties, progress line", sym("decode_kernel")},
        {"workspace set-up", sym("LzmaDec_DecodeToDic")},
        {"decoding, \"done!\"", sym("flush_kernel_range")},
        {"kernel flush", sym("console_printf")},
        {"start line, hand-off", 0},
    };

    const std::uint32_t stack_top = sym("STACK_TOP");
    Options options;
    options.stack_range = {{sym("BSS_END"), stack_top}};
    for (const auto& p : phases)
        if (p.ends_at != 0) options.stop_at.push_back(p.ends_at);
    Board board(options);
    board.load_container(dir + "/loader.elf");

    std::vector<std::uint64_t> counts;
    Outcome outcome = board.boot();
    std::uint64_t last = 0;
    for (const auto& p : phases) {
        // Stops at addresses that belong to a later phase are passed over.
        while (outcome == Outcome::stop_address && board.pc() != p.ends_at) outcome = board.resume();
        const bool reached = p.ends_at == 0 ? outcome == Outcome::kernel_entry
                                            : outcome == Outcome::stop_address && board.pc() == p.ends_at;
        if (!reached) {
            std::fprintf(stderr, "boot-bench: the boot ended early (%s)\n%s", to_string(outcome),
                         board.summary().text().c_str());
            return 1;
        }
        counts.push_back(board.instructions() - last);
        last = board.instructions();
        if (p.ends_at != 0) outcome = board.resume();
    }

    const std::uint32_t kernel_size = board.read32(sym("kernel_size"));
    const std::uint32_t code = sym("PAYLOAD_START") - LINK_BASE;
    const std::uint32_t lowest = board.lowest_stack_store().value_or(stack_top - 16);

    std::printf("%-36s %14s\n", "phase", "instructions");
    for (std::size_t i = 0; i < counts.size(); ++i)
        std::printf("%-36s %14llu\n", phases[i].name, (unsigned long long)counts[i]);
    std::printf("%-36s %14llu\n", "total, entry to hand-off", (unsigned long long)board.instructions());
    std::printf("\n%-36s %14u\n", "kernel bytes", kernel_size);
    std::printf("%-36s %14.2f\n", "decoding instructions per byte", double(counts[4]) / kernel_size);
    std::printf("%-36s %14.2f\n", "all instructions per byte", double(board.instructions()) / kernel_size);
    std::printf("%-36s %14u\n", "code bytes", sym("image_strings_start") - LINK_BASE);
    std::printf("%-36s %14u\n", "image_strings bytes", sym("PAYLOAD_START") - sym("image_strings_start"));
    std::printf("%-36s %14u\n", "code and strings bytes", code);
    std::printf("%-36s %14u\n", "payload bytes", sym("PAYLOAD_END") - sym("PAYLOAD_START"));
    std::printf("%-36s %14u\n", "deepest stack below STACK_TOP-16", stack_top - 16 - lowest);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: boot-bench IMAGE_DIR\n");
        return 2;
    }
    try {
        return bench(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boot-bench: %s\n", e.what());
        return 2;
    }
}
