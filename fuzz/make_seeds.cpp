// Writes the fuzzers' seed inputs: formats for fuzz_lp_print (the format, a NUL,
// then argument bytes) and LZMA-alone streams for fuzz_decode, made with the
// SDK's encoder. Usage: make_seeds <lp_print dir> <decode dir>
// Each directory also gets "list", the comma-separated file names for
// libFuzzer's -seed_inputs=@list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lzma_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Names files and gathers their paths in memory, so write() runs for each seed and finish() once,
// after the last of them. The directory must already exist, as ofstream does not create one.
struct SeedDir {
    std::string dir;
    std::string list;
    int count = 0;

    void write(const Bytes& bytes) {
        const std::string path = dir + "/seed-" + std::to_string(count++);
        // The temporary stream closes at the end of this statement, so the seed is complete on
        // disk before its path joins the list.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Paths keep the directory as given on the command line: a relative one resolves only from
        // the same working directory, and a comma in it would split the entry.
        list += (list.empty() ? "" : ",") + path;
    }
    void finish() const { std::ofstream(dir + "/list") << list; }
};

// The fuzzer splits its input at the first NUL, so the format must hold none itself. Without words
// the seed ends at that NUL and the fuzzer's argument words are all zero.
Bytes format_seed(const std::string& format, const Bytes& words = {}) {
    Bytes seed(format.begin(), format.end());
    seed.push_back(0);
    seed.insert(seed.end(), words.begin(), words.end());
    return seed;
}

// Filled by position, so the field order matters. The dictionary size goes to the encoder only;
// the header carries the second output size in its place.
struct Stream {
    unsigned lc, lp, pb;
    std::size_t size;
    bool end_marker;
    std::uint32_t dictionary;
};

// The range-coded data of raw, as the SDK's encoder writes it.
Bytes encode(const Bytes& raw, const Stream& s) {
    return lzma_support::encode(raw, {s.lc, s.lp, s.pb}, s.end_marker, s.dictionary);
}

// The 13-byte header: properties, dictionary size (the fuzzer's second output
// size), unpacked size.
Bytes lzma_alone(unsigned lc, unsigned lp, unsigned pb, std::uint32_t second, std::uint32_t size,
                 const Bytes& data) {
    // Packs three values in one byte: lc 3, lp 0, pb 2 give (2 * 5 + 0) * 9 + 3 = 93, which the
    // loader splits again by dividing by 45 and 9.
    Bytes stream{static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc)};
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<std::uint8_t>(second >> (8 * i)));
    // The upper four bytes are a plain zero because shifting a 32-bit value by 32 or more is
    // undefined.
    for (int i = 0; i < 8; ++i) stream.push_back(i < 4 ? static_cast<std::uint8_t>(size >> (8 * i)) : 0);
    stream.insert(stream.end(), data.begin(), data.end());
    return stream;
}

void lp_print_seeds(SeedDir& out) {
    // Little-endian words 42, 0xffffffff, 0x80000000 and 0x12345641: a small number, -1, the
    // lowest signed value, and one whose low byte is 'A' for "%c". A fifth directive starts over
    // at 42.
    const Bytes words{0x2a, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x80, 0x41, 0x56, 0x34, 0x12};
    // Widths wrap at 32 bits in the fuzzer's model: 4294967297 becomes 1, 4294967301 becomes 5,
    // and 2147483648 turns negative. 256 and 257 sit on either side of the field limit.
    for (const char* format : {"",
                               "abc",
                               "%d%d",
                               "%%",
                               "end%",
                               "end%-05",
                               "%l",
                               "%.",
                               "%5.3",
                               "%q%d",
                               "%B%C%S%x",
                               "%0-5d",
                               "%--5d",
                               "%lld",
                               "%08lx",
                               "%-l5d",
                               "%l-5d",
                               "%5ld",
                               "%00d",
                               "%005d",
                               "%5.3d",
                               "%5%",
                               "%4294967297d",
                               "%4294967301d",
                               "%2147483648d",
                               "%2147483648s",
                               "%b %o %O %u %U",
                               "%D %X",
                               "%c %0c %1c %5c %05c %-5c",
                               "%3c",
                               "%s %3s %10s %010s %-10s %.1s %5s",
                               "%256d",
                               "%257d",
                               "%256c",
                               "%257c",
                               "%-257c",
                               "%257s",
                               "%4294967295c",
                               "%d %s %c %x %u",
                               "Starting kernel at %08x...\n\n",
                               "line\n%s\n",
                               "\x80\xff%\xe9"})
        out.write(format_seed(format, words));
    // Literal runs at the 256-byte limit and just past it; the longer ones must end in the fatal
    // message.
    out.write(format_seed(std::string(256, 'r')));
    out.write(format_seed(std::string(257, 'r')));
    out.write(format_seed("ab" + std::string(257, 'r')));
    // For "%s" the word picks an entry of the fuzzer's string table: 7 is the 256-byte string,
    // which still fits, and 8 the 257-byte one, which does not.
    out.write(format_seed("%s", {7, 0, 0, 0}));
    out.write(format_seed("%s", {8, 0, 0, 0}));
    out.write(format_seed("%s%s", {10, 0, 0, 0, 'h', 'i', '\n'}));
}

void decode_seeds(SeedDir& out) {
    const Stream streams[] = {
        {3, 0, 2, 2000, false, 1 << 16}, {1, 2, 2, 3000, true, 1 << 16}, {0, 0, 0, 300, false, 4096},
        {4, 0, 4, 1500, true, 4096},     {0, 4, 0, 800, false, 1 << 12}, {2, 2, 1, 5000, false, 1 << 12},
    };
    std::uint32_t seed = 1;
    for (const Stream& s : streams) {
        const Bytes raw = lzma_support::sample_data(s.size, seed++);
        const Bytes data = encode(raw, s);
        const auto size = static_cast<std::uint32_t>(raw.size());
        out.write(lzma_alone(s.lc, s.lp, s.pb, size / 2, size, data));
        if (s.end_marker) {
            // Only a stream with an end marker can finish before the stored size is reached, hence
            // the condition.
            out.write(lzma_alone(s.lc, s.lp, s.pb, size, size + 1000, data));  // size beyond the data
            out.write(lzma_alone(s.lc, s.lp, s.pb, 0, 0xffffffff, data));      // size not stored
        }
        out.write(lzma_alone(s.lc, s.lp, s.pb, size / 3, size / 2, data));  // size short of the data
        // Drops the last quarter, so 1000 bytes become 750, while the header still promises the
        // full size.
        Bytes cut(data.begin(), data.end() - static_cast<long>(data.size() / 4));
        out.write(lzma_alone(s.lc, s.lp, s.pb, size / 2, size, cut));  // data cut short
    }
    Bytes first_byte = encode(lzma_support::sample_data(400, 9), {3, 0, 2, 400, false, 4096});
    // Range-coded LZMA data begins with a zero byte, so a nonzero one makes the stream invalid
    // from the start.
    first_byte[0] = 0x5a;
    out.write(lzma_alone(3, 0, 2, 200, 400, first_byte));
    out.write(lzma_alone(3, 0, 2, 0, 0, {0, 1, 2, 3, 4}));  // nothing to decode
    // One byte fewer than the five a range decoder reads to set itself up.
    out.write(lzma_alone(3, 0, 2, 0, 100, {0, 1, 2, 3}));   // too short to start
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <lp_print dir> <decode dir>\n");
        return 2;
    }
    SeedDir lp_print{argv[1]};
    lp_print_seeds(lp_print);
    lp_print.finish();
    SeedDir decode{argv[2]};
    decode_seeds(decode);
    decode.finish();
    return 0;
}
