// Decoding of the kernel's LZMA data: one pass, straight from the input into
// the output, which also serves as the dictionary. Freestanding: no heap, no
// library; the probability counters live in a workspace the caller provides.
#ifndef BREVLON_LOADER_DECODER_H
#define BREVLON_LOADER_DECODER_H

#include <cstddef>
#include <cstdint>

// The decoder's four BSS words, in this order.
struct DecoderState {
    std::uint32_t lc;     // literal context bits, 0 to 8
    std::uint32_t lp;     // literal position bits, 0 to 4
    std::uint32_t pb;     // position bits, 0 to 4
    std::uint32_t probs;  // address of the workspace (the counters)
};
static_assert(sizeof(DecoderState) == 16, "decoder_state is four words");

enum class DecodeOutcome : std::uint32_t { success = 0, data_error = 1 };

namespace brevlon {

// The LZMA-alone header in front of the range-coded data: the properties
// byte, a 4-byte dictionary size and an 8-byte unpacked size.
inline constexpr std::uint32_t LZMA_HEADER_BYTES = 13;
// Properties bytes from here up are refused: (pb * 5 + lp) * 9 + lc with
// lc < 9, lp < 5 and pb < 5.
inline constexpr std::uint32_t LZMA_PROPERTIES_LIMIT = 9 * 5 * 5;

inline constexpr std::uint32_t DECODER_BASE_COUNTERS = 1846;
inline constexpr std::uint32_t DECODER_LITERAL_COUNTERS = 768;
inline constexpr std::uint32_t DECODER_COUNTER_INITIAL = 1024;  // probability one half

// Number of 32-bit counters that the workspace holds for these properties.
constexpr std::uint32_t workspace_counters(std::uint32_t lc, std::uint32_t lp) {
    return DECODER_BASE_COUNTERS + (DECODER_LITERAL_COUNTERS << (lc + lp));
}

// The one region the decoder may take for its counters: a request for exactly
// its size gets it, once; any other request gets nothing.
class WorkspaceGrant {
public:
    WorkspaceGrant(void* base, std::size_t bytes) : base_(base), bytes_(bytes) {}
    void* take(std::size_t bytes);

private:
    void* base_;
    std::size_t bytes_;
    bool taken_ = false;
};

// Sets all counters of the workspace to 1024, then decodes the range-coded
// data (the stream behind its 13-byte header) into output, at most
// output_size bytes. `written`, when given, receives the count of bytes
// produced on success (fewer than output_size after an early end marker);
// after a data error it is only a lower bound: the SDK stops counting at its
// last checkpoint before the error.
// state.probs is not read: the workspace is passed as a pointer, which on a
// 64-bit host does not fit in the word.
DecodeOutcome decode_stream(const DecoderState& state, std::uint32_t* workspace, const std::uint8_t* input,
                            std::uint32_t input_len, std::uint8_t* output, std::uint32_t output_size,
                            std::uint32_t* written = nullptr);

}  // namespace brevlon

// The loader's call: lc, lp, pb set by the split and probs holding the
// workspace's address (STACK_TOP), which must be reachable through 32 bits.
DecodeOutcome decode_kernel(const DecoderState& state, const std::uint8_t* input, std::uint32_t input_len,
                            std::uint8_t* output, std::uint32_t output_size);

#endif
