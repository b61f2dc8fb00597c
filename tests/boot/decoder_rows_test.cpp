// The decoder's rules, on the board with the image's own decoder: what ends a
// decoding with success or a data error, and what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "image.h"
#include "tool.h"
#include "trace.h"

namespace {

using namespace brevlon::board;
using brevlon::testing::build_image;
using brevlon::testing::Bytes;
using brevlon::testing::count_of;
using brevlon::testing::fresh_dir;
using brevlon::testing::Image;
using brevlon::testing::read_bytes;
using brevlon::testing::run_tool_or_throw;
using brevlon::testing::with_byte;
using brevlon::testing::with_size;
using brevlon::testing::write_bytes;

constexpr std::uint8_t FILL = 0x3c;

// A kernel whose second half repeats its first 64 KiB, so that matches reach
// farther back than a small dictionary would.
const Bytes& far_match_kernel() {
    static const Bytes kernel = [] {
        Bytes half(64 * 1024);
        std::mt19937 gen(5);
        for (auto& b : half) b = static_cast<std::uint8_t>(gen() % 16);  // compressible, not trivial
        Bytes k(2 * half.size());
        std::copy(half.begin(), half.end(), k.begin());
        std::copy(half.begin(), half.end(), k.begin() + static_cast<long>(half.size()));
        return k;
    }();
    return kernel;
}

// A stream from the build's own tool, with its options.
Bytes pack(const std::string& name, const Bytes& kernel, const std::vector<std::string>& options = {}) {
    const auto dir = fresh_dir("pack-" + name);
    const std::string raw = (dir / "kernel.bin").string(), out = (dir / "kernel.lzma").string();
    write_bytes(raw, kernel);
    std::vector<std::string> argv = {BREVLON_LZMA_PAYLOAD, "pack"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {raw, out});
    run_tool_or_throw(argv);
    return read_bytes(out);
}

struct Decoded {
    Outcome outcome;
    std::string console;
    Bytes output;  // the kernel region, as far as the case looks
    std::size_t cache_ops = 0;
};

// Boots at LINK_BASE over RAM filled with FILL, so that every byte the decoder
// writes in the kernel region shows.
Decoded boot(const std::string& name, const Bytes& stream, std::size_t look) {
    const Image img = build_image(name, stream);
    Options o;
    o.at_link = true;
    o.fill = {Fill::Kind::byte, FILL, 0};
    Board board(o);
    board.load_container(img.elf());
    Decoded d{board.boot(), board.uart().console, board.read(KERNEL_BASE, look)};
    d.cache_ops = count_of(board.trace(), EventKind::cache);
    return d;
}

bool success(const Decoded& d) {
    return d.console.find("done!") != std::string::npos && d.outcome == Outcome::kernel_entry;
}
bool data_error(const Decoded& d) {
    return d.console.find("failed, data error!") != std::string::npos && d.outcome == Outcome::spin;
}

// Expected kernel region: `written` bytes of the kernel, then the fill.
Bytes region(const Bytes& kernel, std::size_t written, std::size_t look) {
    Bytes r(look, FILL);
    std::copy(kernel.begin(), kernel.begin() + static_cast<long>(written), r.begin());
    return r;
}

TEST(DecoderRows, SuccessfulStreams) {
    const Bytes& k = far_match_kernel();
    const std::size_t n = k.size(), look = n + 4096;
    const Bytes plain = pack("plain", k);
    Bytes trailing = plain;
    for (int i = 0; i < 64; ++i) trailing.push_back(static_cast<std::uint8_t>(i * 37));
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t written;
    };
    const Case cases[] = {
        {"true_size", plain, n},
        {"end_marker_true_size", pack("marker", k, {"--end-marker"}), n},
        {"end_marker_larger_size",
         pack("marker_larger", k, {"--end-marker", "--header-size", std::to_string(n + 1000)}), n},
        {"end_marker_smaller_size",
         pack("marker_smaller", k, {"--end-marker", "--header-size", std::to_string(n / 3)}), n / 3},
        {"smaller_size", with_size(plain, n / 2 + 3), n / 2 + 3},
        {"nonzero_first_byte", with_byte(plain, 13, 0xff), n},
        {"dictionary_0", pack("dict0", k, {"--header-dict", "0"}), n},
        {"dictionary_4096", pack("dict4096", k, {"--header-dict", "4096"}), n},
        {"dictionary_all_ones", pack("dictff", k, {"--header-dict", "4294967295"}), n},
        {"bytes_behind_the_data", trailing, n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = boot(c.name, c.stream, look);
        EXPECT_TRUE(success(d)) << to_string(d.outcome) << "\n" << d.console;
        EXPECT_TRUE(d.output == region(k, c.written, look)) << "kernel region differs";
    }
}

TEST(DecoderRows, DataErrors) {
    const Bytes& k = far_match_kernel();
    const Bytes plain = pack("plain_errors", k);
    struct Case {
        const char* name;
        std::size_t keep;  // bytes of the stream kept
    };
    const Case cases[] = {
        {"one_byte", 14},
        {"four_bytes", 17},
        {"cut_early", 13 + 40},
        {"cut_half", plain.size() / 2},
        {"cut_last_byte", plain.size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream(plain.begin(), plain.begin() + static_cast<long>(c.keep));
        const Decoded d = boot(c.name, stream, k.size() + 64);
        EXPECT_TRUE(data_error(d)) << to_string(d.outcome) << "\n" << d.console;
        EXPECT_EQ(d.cache_ops, 0u);
        // What was decoded before the error is the kernel's beginning (its bytes
        // are below 16, never the fill), and nothing else is written.
        std::size_t written = 0;
        while (written < k.size() && d.output[written] == k[written]) ++written;
        EXPECT_LT(written, k.size());
        EXPECT_TRUE(std::all_of(d.output.begin() + static_cast<long>(written), d.output.end(),
                                [](std::uint8_t b) { return b == FILL; }))
            << "written beyond the decoded prefix of " << written << " bytes";
    }
}

// Data too short to start the range decoder still leaves every counter at 1024.
TEST(DecoderRows, ShortDataStillSetsTheWholeWorkspace) {
    Bytes stream = pack("short_ws", far_match_kernel());
    stream.resize(13 + 2);
    const Image img = build_image("short_ws", stream);
    Options o;
    o.at_link = true;
    o.fill = {Fill::Kind::byte, 0xee, 0};
    Board board(o);
    board.load_container(img.elf());
    ASSERT_EQ(board.boot(), Outcome::spin);
    const std::uint32_t counters = 1846 + (768u << (1 + 2));
    const std::uint32_t top = img.sym("STACK_TOP");
    for (std::uint32_t i = 0; i < counters; ++i)
        ASSERT_EQ(board.read32(top + 4 * i), 1024u) << "counter " << i;
    EXPECT_EQ(board.read32(top + 4 * counters), 0xeeeeeeeeu) << "written past the workspace";
}

}  // namespace
