// lzma-payload: makes and checks the kernel's LZMA-alone stream for the image.
//
//   lzma-payload pack [options] RAW OUT   compress a raw kernel binary
//   lzma-payload check STREAM             test a stream as the loader would take it
//
// pack writes lc 1, lp 2, pb 2, an 8 MiB dictionary, the true size in the
// header and no end marker. Its options make other streams for tests:
//   --lc N --lp N --pb N      other literal and position bits
//   --end-marker              end the data with an end marker
//   --header-size N|unknown   store N (or all ones) as the unpacked size
//   --header-dict N           store N as the dictionary size
//
// check decodes with the loader's own decoder, so a stream that passes here
// decodes on the board. Failures print one line on stderr and exit with 1;
// --help prints the usage on stdout. Numbers are decimal or 0x-prefixed hex, no
// larger than their field (lc 8, lp and pb 4, the dictionary size 32 bits).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "LzmaEnc.h"
#include "board/number.hpp"
#include "board/whole_file.hpp"
#include "loader/decoder.h"
#include "loader/memory_map.h"

namespace {

using brevlon::LZMA_HEADER_BYTES;
using brevlon::LZMA_PROPERTIES_LIMIT;
// All ones in the 8-byte size field means that the header gives no size. pack can store it on
// request, and check refuses it.
constexpr std::uint64_t UNKNOWN_SIZE = ~std::uint64_t{0};
constexpr std::uint32_t DICTIONARY_BYTES = 8u << 20;
constexpr int LEVEL = 9;

const char* program = "lzma-payload";

// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
// Being noreturn lets callers go on as if the tested condition holds, with no return after the
// call.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

// Its errors reach main's one line.
std::vector<std::uint8_t> read_file(const std::string& path) {
    return brevlon::read_whole_file<std::runtime_error>(path);
}

// Truncates an existing file as soon as it opens, so a write that fails later does not leave the
// old contents in place.
void write_file(const std::string& path, std::span<const std::uint8_t> data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        // A bare file name has an empty parent path and skips the folder test. The error_code
        // overload keeps is_directory from throwing, so a failed query counts as no directory.
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error))
            fail(path + ": cannot write: the folder " + folder.string() + " does not exist");
        fail(path + ": cannot write: " + std::strerror(errno));
    }
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, and a failure there sets the stream's state. Testing before the
    // close, or leaving it to the destructor, would miss a disk that fills on the last flush.
    out.close();
    if (!out) fail(path + ": cannot write");
}

// Stores the lowest byte first: 0x00800000 in 4 bytes becomes 00 00 80 00. Higher bits that do not
// fit are dropped, and bytes must not exceed 8, the width of value.
void put_le(std::uint8_t* to, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reverses put_le. Each byte is widened to 64 bits before the shift, since a plain byte would be
// promoted to int and could not be shifted by up to 56.
std::uint64_t get_le(const std::uint8_t* from, unsigned bytes) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= std::uint64_t{from[i]} << (8 * i);
    return value;
}

void* sdk_alloc(void*, size_t bytes) { return std::malloc(bytes); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc heap = {sdk_alloc, sdk_free};

// The two optionals stay empty unless their option is given, so an explicit 0 differs from keeping
// the true header value.
struct PackOptions {
    int lc = 1, lp = 2, pb = 2;
    bool end_marker = false;
    std::optional<std::uint64_t> header_size;
    std::optional<std::uint32_t> header_dict;
};

// The overrides touch only the header after encoding. The compressed data is the same with or
// without them, which yields streams whose header disagrees with their data.
int pack(const PackOptions& options, const std::string& raw_path, const std::string& out_path) {
    const std::vector<std::uint8_t> raw = read_file(raw_path);

    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = LEVEL;
    props.dictSize = DICTIONARY_BYTES;
    props.lc = options.lc;
    props.lp = options.lp;
    props.pb = options.pb;
    props.writeEndMark = options.end_marker ? 1 : 0;
    props.numThreads = 1;

    // LZMA can grow data that does not compress, so the buffer allows half as much again plus 1024
    // bytes. A 1000-byte input gets 13 + 1000 + 500 + 1024 = 2537 bytes.
    std::vector<std::uint8_t> stream(LZMA_HEADER_BYTES + raw.size() + raw.size() / 2 + 1024);
    // Goes in as the room after the header and comes back as the number of bytes written; the
    // resize below depends on that.
    SizeT data_len = stream.size() - LZMA_HEADER_BYTES;
    SizeT props_len = LZMA_PROPS_SIZE;
    const SRes result =
        LzmaEncode(stream.data() + LZMA_HEADER_BYTES, &data_len, raw.data(), raw.size(), &props,
                   stream.data(), &props_len, props.writeEndMark, nullptr, &heap, &heap);
    if (result != SZ_OK) fail(raw_path + ": the encoder failed (error " + std::to_string(result) + ")");
    stream.resize(LZMA_HEADER_BYTES + data_len);

    // The encoder fills only bytes 0 to 4, the properties byte and the dictionary size. The size
    // field in bytes 5 to 12 is written here.
    put_le(&stream[5], options.header_size.value_or(raw.size()), 8);
    // Must follow LzmaEncode, which writes its own dictionary size into these four bytes.
    if (options.header_dict) put_le(&stream[1], *options.header_dict, 4);
    write_file(out_path, stream);
    return 0;
}

// Each test guards the steps after it: length before header bytes are read, properties before they
// are split, size before the output is allocated. The dictionary size in bytes 1 to 4 is not
// looked at.
int check(const std::string& path) {
    const std::vector<std::uint8_t> stream = read_file(path);
    if (stream.size() < LZMA_HEADER_BYTES)
        fail(path + ": " + std::to_string(stream.size()) +
             " bytes, shorter than the 13-byte LZMA-alone header");

    const unsigned p = stream[0];
    if (p >= LZMA_PROPERTIES_LIMIT)
        fail(path + ": properties byte " + std::to_string(p) + " is not below 225: not an LZMA-alone stream");

    const std::uint64_t size = get_le(&stream[5], 8);
    // Tested ahead of the range below, so that this common case gets a message that says how to
    // make a usable stream.
    if (size == UNKNOWN_SIZE)
        fail(path +
             ": the header marks the unpacked size as unknown (all ones, as xz --format=lzma writes it); "
             "the loader needs the true size: build from the raw kernel with -DKERNEL_IMAGE=<raw kernel>, "
             "or make the stream with 'lzma-payload pack RAW OUT' or Debian's 'lzma_alone e RAW OUT'");
    // Bounds the allocation of the output buffer too: a damaged header cannot ask for an enormous
    // vector.
    if (size == 0 || size > brevlon::KERNEL_SIZE_MAX)
        fail(path + ": unpacked size " + std::to_string(size) + " is outside 1 to " +
             std::to_string(brevlon::KERNEL_SIZE_MAX) + " bytes (the kernel must end below the loader)");

    // The properties byte is (pb * 5 + lp) * 9 + lc. pack's defaults give (2 * 5 + 2) * 9 + 1 =
    // 109, which splits back into 109 % 9 = 1, 109 % 45 / 9 = 2 and 109 / 45 = 2. The limit of 225
    // keeps pb at 4 or less.
    const DecoderState state{p % 9, (p % 45) / 9, p / 45, 0};
    // The number of counters depends on lc and lp, so the workspace is sized from this stream's
    // own values.
    std::vector<std::uint32_t> workspace(brevlon::workspace_counters(state.lc, state.lp));
    std::vector<std::uint8_t> kernel(size);
    const auto data = std::span(stream).subspan(LZMA_HEADER_BYTES);
    std::uint32_t written = 0;
    const DecodeOutcome outcome =
        brevlon::decode_stream(state, workspace.data(), data.data(), static_cast<std::uint32_t>(data.size()),
                               kernel.data(), static_cast<std::uint32_t>(size), &written);
    if (outcome != DecodeOutcome::success)
        fail(path + ": data error, with at least " + std::to_string(written) + " of the " +
             std::to_string(size) + " bytes decoded");
    // Success alone is not enough: a stream packed with --end-marker and a --header-size above the
    // true size can decode without error and still stop short.
    if (written != size)
        fail(path + ": the data ends with an end marker after " + std::to_string(written) + " of the " +
             std::to_string(size) + " bytes that the header gives");

    std::printf("%s: lc %u, lp %u, pb %u, %llu bytes from %zu bytes of data\n", path.c_str(), state.lc,
                state.lp, state.pb, static_cast<unsigned long long>(size), data.size());
    return 0;
}

constexpr const char* USAGE =
    "usage: lzma-payload pack [--lc N] [--lp N] [--pb N] [--end-marker] [--header-size N|unknown] "
    "[--header-dict N] RAW OUT | lzma-payload check STREAM";

[[noreturn]] void usage() { fail(USAGE); }

// Returns the exit status for work that finishes; bad usage leaves through fail. Options and paths
// may come in any order after pack.
int run(int argc, char** argv) {
    if (argc < 2) usage();
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        std::printf("%s\n", USAGE);
        return 0;
    }

    if (command == "check") {
        if (argc != 3) usage();
        return check(argv[2]);
    }
    if (command != "pack") usage();

    PackOptions options;
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option or path. It must be called just once per option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail(std::string(arg) + ": needs a value");
            return argv[++i];
        };
        if (arg == "--lc") {
            options.lc = static_cast<int>(brevlon::parse_number(arg, value(), 8));
        } else if (arg == "--lp") {
            options.lp = static_cast<int>(brevlon::parse_number(arg, value(), 4));
        } else if (arg == "--pb") {
            options.pb = static_cast<int>(brevlon::parse_number(arg, value(), 4));
        } else if (arg == "--end-marker") {
            options.end_marker = true;
        } else if (arg == "--header-size") {
            const char* text = value();
            // The word is tested before parsing because it is not a number. The limit passed for
            // numbers is the full 64-bit range, so all ones can also be given in digits.
            options.header_size =
                std::string_view(text) == "unknown" ? UNKNOWN_SIZE : brevlon::parse_number(arg, text, UNKNOWN_SIZE);
        } else if (arg == "--header-dict") {
            options.header_dict = static_cast<std::uint32_t>(brevlon::parse_number(arg, value(), 0xffffffffu));
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", USAGE);
            return 0;
        } else if (arg.starts_with("--")) {
            fail(std::string(arg) + ": unknown option");
        } else {
            // Anything not starting with two dashes lands here. The order matters: the first path
            // is RAW, the second OUT.
            paths.emplace_back(arg);
        }
    }
    if (paths.size() != 2) usage();
    return pack(options, paths[0], paths[1]);
}

}  // namespace

// Turns exceptions from reading files or failed allocations into the same one-line message and
// exit status as the direct calls to fail.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
