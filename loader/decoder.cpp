// LZMA decoding on the SDK's decoder (LzmaDec.c, built with 32-bit counters).
//
// The SDK's one-call entry is stricter than this loader's rules, so the
// decoder is driven through its dictionary interface instead:
//  - the range coder's first byte is shifted out unexamined, but the SDK
//    insists on 0 there: the first five bytes go in through a copy whose
//    first byte is 0;
//  - a match may reach back to the first byte written, whatever the header's
//    dictionary size says: the SDK gets a dictionary of 0xFFFFFFFF bytes,
//    which it never fills, so it checks distances against the bytes written;
//  - after an end marker the SDK also wants the range coder's code to be 0:
//    that one check is not taken as an error;
//  - the counters are set before any input byte is looked at, so that data
//    too short to start the range coder still leaves the workspace written;
//    the SDK is then told that its state is set up, so it does not set them
//    a second time.
#include "loader/decoder.h"

#include "LzmaDec.h"

namespace brevlon {
namespace {

static_assert(sizeof(CLzmaProb) == sizeof(std::uint32_t), "the SDK must be built with _LZMA_PROB32");

constexpr std::uint32_t LC_MAX = 8;
constexpr std::uint32_t LP_MAX = 4;
constexpr std::uint32_t PB_MAX = 4;
constexpr std::uint32_t RANGE_CODER_START_BYTES = 5;
constexpr std::uint8_t NO_DICTIONARY_LIMIT = 0xff;  // each byte of the dictionary size handed to the SDK
constexpr unsigned END_MARKER_DECODED = 274;        // the SDK's remainLen after an end marker

// The allocator interface the SDK calls, backed by one WorkspaceGrant.
struct WorkspaceAllocator {
    ISzAlloc calls;  // first member: the SDK passes its address back to us
    WorkspaceGrant grant;
};

void* allocate(void* self, size_t bytes) { return static_cast<WorkspaceAllocator*>(self)->grant.take(bytes); }

void release(void*, void*) {}

}  // namespace

void* WorkspaceGrant::take(std::size_t bytes) {
    if (taken_ || bytes != bytes_) return nullptr;
    taken_ = true;
    return base_;
}

DecodeOutcome decode_stream(const DecoderState& state, std::uint32_t* workspace, const std::uint8_t* input,
                            std::uint32_t input_len, std::uint8_t* output, std::uint32_t output_size,
                            std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (state.lc > LC_MAX || state.lp > LP_MAX || state.pb > PB_MAX) return DecodeOutcome::data_error;

    const std::uint32_t counters = workspace_counters(state.lc, state.lp);
    for (std::uint32_t i = 0; i < counters; ++i) workspace[i] = DECODER_COUNTER_INITIAL;
    if (input_len < RANGE_CODER_START_BYTES) return DecodeOutcome::data_error;

    WorkspaceAllocator allocator{{allocate, release}, {workspace, counters * sizeof(CLzmaProb)}};
    const Byte properties[LZMA_PROPS_SIZE] = {static_cast<Byte>((state.pb * 5 + state.lp) * 9 + state.lc),
                                              NO_DICTIONARY_LIMIT, NO_DICTIONARY_LIMIT, NO_DICTIONARY_LIMIT,
                                              NO_DICTIONARY_LIMIT};
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    if (LzmaDec_AllocateProbs(&decoder, properties, LZMA_PROPS_SIZE, &allocator.calls) != SZ_OK)
        return DecodeOutcome::data_error;
    decoder.dic = output;
    decoder.dicBufSize = output_size;
    LzmaDec_Init(&decoder);
    // The counters are set; the rest of the SDK's state set-up is this.
    decoder.needInitState = 0;
    decoder.state = 0;
    for (auto& rep : decoder.reps) rep = 1;

    // Start the range coder with an output limit of 0, so that nothing is decoded yet.
    const Byte start[RANGE_CODER_START_BYTES] = {0, input[1], input[2], input[3], input[4]};
    SizeT taken = RANGE_CODER_START_BYTES;
    ELzmaStatus status;
    if (LzmaDec_DecodeToDic(&decoder, 0, start, &taken, LZMA_FINISH_ANY, &status) != SZ_OK)
        return DecodeOutcome::data_error;

    // The rest in one call; stopping at output_size is no error.
    SizeT rest = input_len - RANGE_CODER_START_BYTES;
    const SRes result = LzmaDec_DecodeToDic(&decoder, output_size, input + RANGE_CODER_START_BYTES, &rest,
                                            LZMA_FINISH_ANY, &status);
    if (written != nullptr) *written = static_cast<std::uint32_t>(decoder.dicPos);
    if (result == SZ_OK)
        return status == LZMA_STATUS_NEEDS_MORE_INPUT ? DecodeOutcome::data_error : DecodeOutcome::success;
    // A data error that comes only from the code check after an end marker.
    return result == SZ_ERROR_DATA && decoder.remainLen == END_MARKER_DECODED ? DecodeOutcome::success
                                                                              : DecodeOutcome::data_error;
}

}  // namespace brevlon

DecodeOutcome decode_kernel(const DecoderState& state, const std::uint8_t* input, std::uint32_t input_len,
                            std::uint8_t* output, std::uint32_t output_size) {
    auto* workspace = reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(state.probs));
    return brevlon::decode_stream(state, workspace, input, input_len, output, output_size);
}
