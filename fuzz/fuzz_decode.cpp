// libFuzzer target for the loader's decoder. Input: an LZMA-alone stream as the
// image stores it (properties byte, dictionary size, 64-bit unpacked size, then
// the range-coded data). Properties of 225 and more are the loader's own
// rejection and are skipped, as are lc + lp above 4 (to keep the workspace
// small); the low 32 bits of the size, brought below 1 MiB, are the output size.
//
// Checked on every input: nothing written outside the workspace, the output
// or its canary zone behind it; `written` within the output size and, after
// success, no byte past it touched; every counter a valid probability afterwards, and all of
// them 1024 when the data is too short to start; the outcome and the bytes
// equal to the SDK's own decoder driven the ordinary way (first data byte
// forced to 0, no dictionary limit, an end marker's final code not checked);
// and a second decode with a smaller output size (taken from the ignored
// dictionary-size field) yielding the same bytes, up to where the first one
// proves they exist.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "LzmaDec.h"
#include "loader/decoder.h"

namespace {

constexpr std::size_t HEADER_SIZE = 13;
constexpr std::uint32_t PROPERTIES_LIMIT = 225;
constexpr std::uint32_t LC_PLUS_LP_MAX = 4;
constexpr std::uint32_t OUTPUT_SIZE_MAX = 1u << 20;
constexpr std::size_t CANARY_SIZE = 64;
constexpr std::uint8_t UNTOUCHED = 0xa5;
constexpr std::uint32_t WORKSPACE_UNSET = 0xdeadbeef;
constexpr std::uint32_t PROBABILITY_TOTAL = 2048;  // counters stay strictly between 0 and this
constexpr unsigned END_MARKER_SEEN = 274;          // the SDK's remainLen after an end marker

std::uint32_t le32(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

struct Case {
    DecoderState state;
    std::uint32_t output_size;
    std::uint32_t second_size;
    const std::uint8_t* input;
    std::uint32_t input_len;
};

[[noreturn]] void fail(const Case& c, const char* what, const std::string& detail = {}) {
    std::fprintf(
        stderr, "fuzz_decode: %s\n  lc %u lp %u pb %u, output size %u, second size %u, input %u bytes\n%s\n",
        what, c.state.lc, c.state.lp, c.state.pb, c.output_size, c.second_size, c.input_len, detail.c_str());
    std::abort();
}

// Memory reused by every run (fresh blocks of up to 1 MiB each time would
// cost more than the decoding). A block is handed out from the arena's end,
// so ASan's redzone lies right behind it; the space in front is poisoned.
class Arena {
public:
    explicit Arena(std::size_t capacity) : base_(new std::uint8_t[capacity]), capacity_(capacity) {}
    std::uint8_t* tail(std::size_t bytes) {
        ASAN_UNPOISON_MEMORY_REGION(base_.get(), capacity_);
        ASAN_POISON_MEMORY_REGION(base_.get(), capacity_ - bytes);
        return base_.get() + capacity_ - bytes;
    }

private:
    std::unique_ptr<std::uint8_t[]> base_;
    std::size_t capacity_;
};

constexpr std::size_t WORKSPACE_BYTES_MAX = 4 * brevlon::workspace_counters(LC_PLUS_LP_MAX, 0);

Arena& output_arena(int which) {
    static Arena arenas[] = {Arena(OUTPUT_SIZE_MAX + CANARY_SIZE), Arena(OUTPUT_SIZE_MAX + CANARY_SIZE),
                             Arena(OUTPUT_SIZE_MAX + CANARY_SIZE)};
    return arenas[which];
}

Arena& workspace_arena() {
    static Arena arena(WORKSPACE_BYTES_MAX);
    return arena;
}

struct Result {
    bool ok = false;
    std::uint32_t written = 0;
    const std::uint8_t* output = nullptr;
};

// decode_stream into an output of exactly `size` bytes with a canary zone behind.
Result decode(const Case& c, std::uint32_t size, int arena) {
    const std::uint32_t counters = brevlon::workspace_counters(c.state.lc, c.state.lp);
    auto* workspace = reinterpret_cast<std::uint32_t*>(workspace_arena().tail(4 * counters));
    std::fill_n(workspace, counters, WORKSPACE_UNSET);

    std::uint8_t* output = output_arena(arena).tail(size + CANARY_SIZE);
    std::memset(output, UNTOUCHED, size + CANARY_SIZE);
    Result r;
    r.output = output;
    r.written = 0xffffffff;
    r.ok = brevlon::decode_stream(c.state, workspace, c.input, c.input_len, output, size, &r.written) ==
           DecodeOutcome::success;

    if (r.written > size)
        fail(c, "written exceeds the output size",
             "size " + std::to_string(size) + ", written " + std::to_string(r.written));
    // After a data error `written` counts the bytes up to the SDK's last
    // checkpoint, and bytes behind it may be written: only the canary counts.
    static const std::vector<std::uint8_t> untouched(OUTPUT_SIZE_MAX + CANARY_SIZE, UNTOUCHED);
    const std::size_t from = r.ok ? r.written : size;
    if (std::memcmp(output + from, untouched.data(), size + CANARY_SIZE - from) != 0)
        for (std::size_t i = from;; ++i)
            if (output[i] != UNTOUCHED)
                fail(c,
                     i < size ? "a byte past `written` was touched"
                              : "the canary behind the output was overwritten",
                     "size " + std::to_string(size) + ", written " + std::to_string(r.written) + ", offset " +
                         std::to_string(i));
    for (std::uint32_t i = 0; i < counters; ++i) {
        const bool valid = c.input_len < 5 ? workspace[i] == brevlon::DECODER_COUNTER_INITIAL
                                           : workspace[i] > 0 && workspace[i] < PROBABILITY_TOTAL;
        if (!valid)
            fail(c, "a workspace counter was left unset or invalid",
                 "counter " + std::to_string(i) + " of " + std::to_string(counters) + " holds " +
                     std::to_string(workspace[i]));
    }
    return r;
}

// The reference decoder's one allocation, its counters, from the workspace arena.
void* arena_alloc(void*, size_t bytes) {
    return bytes <= WORKSPACE_BYTES_MAX ? workspace_arena().tail(bytes) : nullptr;
}
void arena_free(void*, void*) {}
ISzAlloc arena_calls = {arena_alloc, arena_free};

// The SDK's decoder set up the ordinary way, on a copy whose first byte is 0.
Result reference(const Case& c) {
    const Byte properties[LZMA_PROPS_SIZE] = {
        static_cast<Byte>((c.state.pb * 5 + c.state.lp) * 9 + c.state.lc), 0xff, 0xff, 0xff, 0xff};
    std::vector<Byte> input(c.input, c.input + c.input_len);
    if (!input.empty()) input[0] = 0;
    std::uint8_t* output = output_arena(2).tail(c.output_size);
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    if (LzmaDec_AllocateProbs(&decoder, properties, LZMA_PROPS_SIZE, &arena_calls) != SZ_OK)
        fail(c, "the reference decoder cannot allocate");
    decoder.dic = output;
    decoder.dicBufSize = c.output_size;
    LzmaDec_Init(&decoder);
    SizeT taken = input.size();
    ELzmaStatus status;
    const SRes result =
        LzmaDec_DecodeToDic(&decoder, c.output_size, input.data(), &taken, LZMA_FINISH_ANY, &status);
    Result r;
    r.output = output;
    r.written = static_cast<std::uint32_t>(decoder.dicPos);
    r.ok = result == SZ_OK ? status != LZMA_STATUS_NEEDS_MORE_INPUT
                           : result == SZ_ERROR_DATA && decoder.remainLen == END_MARKER_SEEN;
    LzmaDec_FreeProbs(&decoder, &arena_calls);
    return r;
}

std::string outcome(const Result& r) {
    return std::string(r.ok ? "success" : "data error") + ", " + std::to_string(r.written) + " bytes";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER_SIZE || data[0] >= PROPERTIES_LIMIT) return 0;
    const std::uint32_t p = data[0];
    Case c{};
    c.state = {p % 9, p % 45 / 9, p / 45, 0};
    if (c.state.lc + c.state.lp > LC_PLUS_LP_MAX) return 0;
    const std::uint32_t kernel_size = le32(data + 5);
    c.output_size = kernel_size <= OUTPUT_SIZE_MAX ? kernel_size : kernel_size % (OUTPUT_SIZE_MAX + 1);
    c.second_size = le32(data + 1) % (c.output_size + 1);
    // The data ends where the input does, so ASan sees any read past it.
    c.input = data + HEADER_SIZE;
    c.input_len = static_cast<std::uint32_t>(size - HEADER_SIZE);

    const Result first = decode(c, c.output_size, 0);
    if (c.input_len < 5 && first.ok) fail(c, "data of fewer than five bytes decoded without an error");
    if (c.input_len >= 5 && c.output_size == 0 && !(first.ok && first.written == 0))
        fail(c, "an output size of 0 did not succeed at once", outcome(first));

    const Result ref = reference(c);
    if (first.ok != ref.ok || first.written != ref.written ||
        std::memcmp(first.output, ref.output, first.written) != 0)
        fail(c, "the decoder disagrees with the SDK's decoder",
             "decoder: " + outcome(first) + "\nSDK:     " + outcome(ref));

    // A smaller output: the same bytes, and success wherever the first decode
    // got past that size or ended well.
    const Result second = decode(c, c.second_size, 1);
    const std::uint32_t common = std::min(first.written, second.written);
    if (std::memcmp(first.output, second.output, common) != 0)
        fail(c, "a smaller output size changed the decoded bytes");
    const bool must_succeed = first.ok || first.written > c.second_size;
    const std::uint32_t want = std::min(first.written, c.second_size);
    if (must_succeed && !(second.ok && second.written == want))
        fail(c, "a smaller output size changed the outcome",
             "full size: " + outcome(first) + "\nsmaller:   " + outcome(second));
    return 0;
}
