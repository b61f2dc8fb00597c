// The loader's decoder, built for the host from the same sources as the image.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/decoder.h"
#include "lzma_support.h"

using lzma_support::Bytes;
using lzma_support::Properties;

namespace {

constexpr std::uint32_t GUARD = 64;  // canary words/bytes behind each buffer
// Must differ from DECODER_COUNTER_INITIAL; otherwise counters_all_initial() would accept counters
// that the decoder never set.
constexpr std::uint32_t WORKSPACE_CANARY = 0xa5a5a5a5;
constexpr std::uint8_t OUTPUT_CANARY = 0xcc;
constexpr std::uint32_t SAMPLE_SIZE = 48 * 1024;

struct Decoded {
    DecodeOutcome outcome;
    std::uint32_t written;
    Bytes output;                          // the whole output buffer, guard included
    std::vector<std::uint32_t> workspace;  // the counters, guard included
    std::uint32_t counters;
};

Decoded decode(Properties props, const Bytes& data, std::uint32_t size) {
    Decoded run{};
    run.counters = brevlon::workspace_counters(props.lc, props.lp);
    run.workspace.assign(run.counters + GUARD, WORKSPACE_CANARY);
    run.output.assign(size + GUARD, OUTPUT_CANARY);
    const DecoderState state{props.lc, props.lp, props.pb, 0};
    run.outcome = brevlon::decode_stream(state, run.workspace.data(), data.data(), std::uint32_t(data.size()),
                                         run.output.data(), size, &run.written);
    return run;
}

std::string describe(DecodeOutcome outcome) {
    return outcome == DecodeOutcome::success ? "success" : "data error";
}

// The first `count` bytes of the output equal those of `expected`, and every byte from
// `count` on, up to the end of the guard, still holds the canary.
::testing::AssertionResult output_is(const Decoded& run, const Bytes& expected, std::uint32_t count) {
    // count must not exceed expected.size(). A count of 0 skips this loop and demands a wholly
    // untouched buffer, as the test with short data does.
    for (std::uint32_t i = 0; i < count; ++i)
        if (run.output[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << ": expected " << int(expected[i]) << ", got " << int(run.output[i]);
    for (std::size_t i = count; i < run.output.size(); ++i)
        if (run.output[i] != OUTPUT_CANARY)
            return ::testing::AssertionFailure() << "byte " << i << " written (" << int(run.output[i])
                                                 << ") although only " << count << " bytes are expected";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult workspace_guard_intact(const Decoded& run) {
    for (std::uint32_t i = run.counters; i < run.workspace.size(); ++i)
        if (run.workspace[i] != WORKSPACE_CANARY)
            return ::testing::AssertionFailure()
                   << "word " << i << " behind the " << run.counters << " counters written";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult counters_all_initial(const Decoded& run) {
    for (std::uint32_t i = 0; i < run.counters; ++i)
        if (run.workspace[i] != brevlon::DECODER_COUNTER_INITIAL)
            return ::testing::AssertionFailure()
                   << "counter " << i << " of " << run.counters << " holds " << run.workspace[i];
    return workspace_guard_intact(run);
}

const Bytes& sample() {
    static const Bytes data = lzma_support::sample_data(SAMPLE_SIZE);
    return data;
}

// Both streams are encoded on the first call, whichever is asked for, and then shared. Callers
// that alter one have to work on a copy, as with_tail() does by taking its data by value.
const Bytes& sample_stream(bool end_marker) {
    static const Bytes plain = lzma_support::encode(sample(), {}, false);
    static const Bytes marked = lzma_support::encode(sample(), {}, true);
    return end_marker ? marked : plain;
}

Bytes with_tail(Bytes data, std::size_t count, std::uint8_t value) {
    data.insert(data.end(), count, value);
    return data;
}

TEST(Decoder, StopsAtTheOutputSizeOrAtAnEndMarker) {
    const std::uint32_t n = SAMPLE_SIZE;
    struct Case {
        const char* name;
        Bytes data;
        std::uint32_t size;
        std::uint32_t expected_written;
    } cases[] = {
        {"true size, no end marker", sample_stream(false), n, n},
        {"one byte less than the data", sample_stream(false), n - 1, n - 1},
        {"first byte only", sample_stream(false), 1, 1},
        {"size 0", sample_stream(false), 0, 0},
        {"bytes behind the data", with_tail(sample_stream(false), 64, 0x5a), n, n},
        {"end marker under the true size", sample_stream(true), n, n},
        {"end marker under a larger size", sample_stream(true), n + 100, n},
        {"end marker under a smaller size", sample_stream(true), n / 2, n / 2},
        {"end marker, then bytes behind it", with_tail(sample_stream(true), 64, 0xff), n + 1, n},
    };
    // Where the marker comes before the buffer is full, as at size n + 100, written stays at n and
    // the 100 bytes behind it must keep their canary.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded run = decode({}, c.data, c.size);
        EXPECT_EQ(describe(run.outcome), "success") << "data " << c.data.size() << " bytes, size " << c.size;
        EXPECT_EQ(run.written, c.expected_written);
        EXPECT_TRUE(output_is(run, sample(), c.expected_written));
        EXPECT_TRUE(workspace_guard_intact(run));
    }
}

TEST(Decoder, SmallerSizeNeverReadsTheRestOfTheData) {
    // Half the output needs roughly the first half of the data: garbage in the
    // last quarter must change nothing.
    Bytes data = sample_stream(true);
    std::fill(data.begin() + std::ptrdiff_t(data.size() * 3 / 4), data.end(), 0xff);
    const Decoded run = decode({}, data, SAMPLE_SIZE / 2);
    EXPECT_EQ(describe(run.outcome), "success");
    EXPECT_TRUE(output_is(run, sample(), SAMPLE_SIZE / 2));
}

TEST(Decoder, ShortDataFailsAfterSettingTheWholeWorkspace) {
    for (std::uint32_t length = 0; length <= 5; ++length) {
        for (const std::uint32_t size : {0u, SAMPLE_SIZE}) {
            SCOPED_TRACE("range-coded data of " + std::to_string(length) + " bytes, size " +
                         std::to_string(size));
            // Both iterators come from the same static vector, since sample_stream() returns a
            // reference; a copy per call would make the range invalid.
            const Bytes data(sample_stream(false).begin(), sample_stream(false).begin() + length);
            const Decoded run = decode({}, data, size);
            // five bytes start the range coder; with nothing to write that is success
            const bool succeeds = length == 5 && size == 0;
            EXPECT_EQ(describe(run.outcome), succeeds ? "success" : "data error");
            // Checked in every round, including those without enough data to start the range
            // coder, so the counters must be set before the data length decides the outcome.
            EXPECT_TRUE(counters_all_initial(run));
            if (length < 5) {
                EXPECT_TRUE(output_is(run, sample(), 0));
            }
        }
    }
}

TEST(Decoder, CutStreamsFailAndKeepWhatWasDecoded) {
    const Bytes& full = sample_stream(false);
    for (const std::size_t length : {std::size_t{6}, std::size_t{100}, full.size() / 2, full.size() - 8}) {
        SCOPED_TRACE("stream of " + std::to_string(full.size()) + " bytes cut to " + std::to_string(length));
        const Decoded run =
            decode({}, Bytes(full.begin(), full.begin() + std::ptrdiff_t(length)), SAMPLE_SIZE);
        EXPECT_EQ(describe(run.outcome), "data error");
        EXPECT_LT(run.written, SAMPLE_SIZE);
        // Ties written to the buffer: the bytes before it must be right and those behind it
        // untouched, so the count has to be exact even after an error.
        EXPECT_TRUE(output_is(run, sample(), run.written));
    }
}

// Streams that the SDK's own entry refuses but that decode here, with the same output.
TEST(Decoder, AcceptsWhatOnlyTheSdkEntryRefuses) {
    const Bytes far_matches = lzma_support::encode(sample(), {}, false, 1u << 20);
    Bytes first_byte = sample_stream(false);
    // The first byte is 0 in a regular LZMA stream and is shifted out of the 32-bit code, so
    // replacing it changes no decoded byte.
    first_byte[0] = 0xa7;
    Bytes code_after_marker = sample_stream(true);
    // Changing the last byte leaves the marker readable but makes the final code non-zero. The
    // case's size is 10 above the data so that the decoder goes on to the marker instead of
    // stopping at a full buffer.
    code_after_marker.back() ^= 0x01;
    struct Case {
        const char* name;
        Bytes data;
        std::uint32_t header_dictionary;  // what the SDK's entry gets from a header
        std::uint32_t size;
    } cases[] = {
        {"non-zero first byte", first_byte, 1u << 20, SAMPLE_SIZE},
        {"matches beyond a header's dictionary of 0", far_matches, 0, SAMPLE_SIZE},
        {"end marker, range coder's code not 0 after it", code_after_marker, 1u << 20, SAMPLE_SIZE + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(lzma_support::sdk_decode(c.data, {}, c.header_dictionary, c.size), SZ_OK)
            << "the SDK's entry accepts this stream: the case tests nothing";
        const Decoded run = decode({}, c.data, c.size);
        EXPECT_EQ(describe(run.outcome), "success");
        EXPECT_EQ(run.written, SAMPLE_SIZE);
        EXPECT_TRUE(output_is(run, sample(), SAMPLE_SIZE));
    }
}

// A range encoder over the LZMA model, for streams that no encoder writes.
class Crafter {
public:
    // Offsets into the decoder's counter array, which have to match its layout. The gaps are table
    // sizes: 12 states times 16 positions give 192 for IS_MATCH, 12 states give 12 for IS_REP, and
    // each length coder takes 2 + 128 + 128 + 256 = 514.
    static constexpr std::uint32_t IS_MATCH = 0, IS_REP = 192, IS_REP_G0 = 204, IS_REP0_LONG = 240,
                                   POS_SLOT = 432, ALIGN = 802, LEN_CODER = 818, REP_LEN_CODER = 1332,
                                   LITERAL = 1846;
    static constexpr Properties PROPS{3, 0, 2};

    // 1024 of 2048 makes both bit values equally likely. The decoder has to start from the same
    // value, or the first symbols would already come out wrong.
    Crafter() : probs_(brevlon::workspace_counters(PROPS.lc, PROPS.lp), 1024) {}

    // Splits the range in proportion to the counter: a 0 keeps the lower part, a 1 the upper. At
    // the start bound is 0x1fffff * 1024 = 0x7ffffc00, and the counter moves by 32, to 1056 after
    // a 0 or 992 after a 1. The decoder must adapt in the same way, or the two fall out of step.
    void bit(std::uint32_t index, unsigned b) {
        std::uint32_t& prob = probs_[index];
        const std::uint32_t bound = (range_ >> 11) * prob;
        if (b == 0) {
            range_ = bound;
            prob += (2048 - prob) >> 5;
        } else {
            low_ += bound;
            range_ -= bound;
            prob -= prob >> 5;
        }
        normalize();
    }
    // Most significant bit first; m is the current node and starts at 1, so entry 0 of a tree is
    // unused. Three bits of value 5 use nodes 1, 3 and 6.
    void tree(std::uint32_t base, int bits, std::uint32_t value) {
        std::uint32_t m = 1;
        for (int i = bits - 1; i >= 0; --i) {
            const unsigned b = (value >> i) & 1;
            bit(base + m, b);
            m = 2 * m + b;
        }
    }
    // Least significant bit first, the order of a distance's alignment bits. Four bits of value 2
    // use nodes 1, 2, 5 and 10.
    void reverse_tree(std::uint32_t base, int bits, std::uint32_t value) {
        std::uint32_t m = 1;
        for (int i = 0; i < bits; ++i) {
            const unsigned b = (value >> i) & 1;
            bit(base + m, b);
            m = 2 * m + b;
        }
    }
    // Bits without a counter: each halves the range, a 1 taking the upper half. normalize()
    // follows every bit because a halving may take the range below 2^24.
    void direct(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            range_ >>= 1;
            if ((value >> i) & 1) low_ += range_;
            normalize();
        }
    }
    // A literal at position 0 or 1 after literals only, with the previous byte as context.
    void literal(std::uint32_t position, std::uint8_t byte, std::uint8_t previous) {
        // The position serves directly as the IS_MATCH index, which holds only in state 0, after
        // nothing but literals. In the next line the top three bits of the previous byte choose
        // the table: after 'A' (0x41) that is number 2, at LITERAL + 0x600.
        bit(IS_MATCH + position, 0);
        tree(LITERAL + 0x300 * (previous >> (8 - PROPS.lc)), 8, byte);
    }
    // A length of 2 to 9 through the low coder.
    void short_length(std::uint32_t coder, std::uint32_t pos_state, std::uint32_t length) {
        // The 0 selects the low coder, whose trees of 8 counters start at coder + 2, one per
        // position state. Length 2 is coded as 0 and length 9 as 7, the most three bits can hold.
        bit(coder, 0);
        tree(coder + 2 + pos_state * 8, 3, length - 2);
    }
    // The distance field of the end marker, 0xFFFFFFFF (after a length of 2).
    void end_marker_distance() {
        // Slot 63 stands for 3 << 30 plus 30 further bits; 26 direct and 4 alignment bits, all
        // ones, fill these up to 0xFFFFFFFF. POS_SLOT without an offset is the tree for a length
        // of 2.
        tree(POS_SLOT, 6, 63);
        direct(0x3ffffff, 26);
        reverse_tree(ALIGN, 4, 0xf);
    }
    Bytes finish() {
        // low_ holds 32 bits besides the byte in cache_, so five shifts push out everything
        // pending. Nothing may be encoded afterwards.
        for (int i = 0; i < 5; ++i) shift_low();
        out_.insert(out_.end(), 16, 0);  // plenty of input: the errors must not come from its end
        return out_;
    }

private:
    void normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }
    void shift_low() {
        // A top byte of 0xff without a carry is held back, because a later carry would still
        // change it. cache_size_ counts cache_ and the 0xff bytes waiting behind it: with 0x12 in
        // cache_ and one 0xff waiting, a carry writes 0x13 0x00.
        if (std::uint32_t(low_) < 0xff000000u || (low_ >> 32) != 0) {
            std::uint8_t carry = std::uint8_t(low_ >> 32), byte = cache_;
            do {
                out_.push_back(std::uint8_t(byte + carry));
                byte = 0xff;
            } while (--cache_size_ != 0);
            cache_ = std::uint8_t(low_ >> 24);
        }
        ++cache_size_;
        low_ = std::uint32_t(std::uint32_t(low_) << 8);
    }

    std::vector<std::uint32_t> probs_;
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xffffffff;
    std::uint8_t cache_ = 0;
    // Starts at 1 with cache_ at 0, so the first byte written is the 0 that opens an LZMA
    // range-coded stream.
    std::uint64_t cache_size_ = 1;
    Bytes out_;
};

TEST(Decoder, HandCraftedStreams) {
    using C = Crafter;
    struct Case {
        const char* name;
        std::function<void(Crafter&)> write;
        const char* expected;  // output, or nullptr for a data error
    } cases[] = {
        {"short repeat at position 0",
         [](C& c) {
             c.bit(C::IS_MATCH, 1), c.bit(C::IS_REP, 1), c.bit(C::IS_REP_G0, 0), c.bit(C::IS_REP0_LONG, 0);
         },
         nullptr},
        {"repeated match at position 0",
         [](C& c) {
             c.bit(C::IS_MATCH, 1), c.bit(C::IS_REP, 1), c.bit(C::IS_REP_G0, 0), c.bit(C::IS_REP0_LONG, 1);
             c.short_length(C::REP_LEN_CODER, 0, 2);
         },
         nullptr},
        {"match at position 0",
         [](C& c) {
             c.bit(C::IS_MATCH, 1), c.bit(C::IS_REP, 0), c.short_length(C::LEN_CODER, 0, 2);
             c.tree(C::POS_SLOT, 6, 0);
         },
         nullptr},
        {"match of distance 2 after one byte",
         [](C& c) {
             c.literal(0, 'A', 0);
             c.bit(C::IS_MATCH + 1, 1), c.bit(C::IS_REP, 0), c.short_length(C::LEN_CODER, 1, 2);
             // Slot 1 means distance 2, one further back than the single byte written; slot 0 in
             // the next case means distance 1 and is valid.
             c.tree(C::POS_SLOT, 6, 1);
         },
         nullptr},
        {"match of distance 1 after one byte",
         [](C& c) {
             c.literal(0, 'A', 0);
             c.bit(C::IS_MATCH + 1, 1), c.bit(C::IS_REP, 0), c.short_length(C::LEN_CODER, 1, 2);
             c.tree(C::POS_SLOT, 6, 0);
         },
         "AAA"},
        {"short repeat after one byte",
         [](C& c) {
             c.literal(0, 'A', 0);
             c.bit(C::IS_MATCH + 1, 1), c.bit(C::IS_REP, 1), c.bit(C::IS_REP_G0, 0),
                 c.bit(C::IS_REP0_LONG + 1, 0);
         },
         "AA"},
        {"end marker at position 0",
         [](C& c) {
             c.bit(C::IS_MATCH, 1), c.bit(C::IS_REP, 0), c.short_length(C::LEN_CODER, 0, 2);
             c.end_marker_distance();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Crafter crafter;
        c.write(crafter);
        const Bytes data = crafter.finish();
        // the controls stop at their output's end; the rest gets room to go wrong
        const std::uint32_t size =
            c.expected != nullptr && *c.expected != '\0' ? std::strlen(c.expected) : 16;
        const Decoded run = decode(Crafter::PROPS, data, size);
        const std::string got(run.output.begin(), run.output.begin() + run.written);
        if (c.expected == nullptr) {
            EXPECT_EQ(describe(run.outcome), "data error") << "decoded \"" << got << "\"";
        } else {
            EXPECT_EQ(describe(run.outcome), "success");
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(Decoder, WorkspaceSizeFollowsLcPlusLp) {
    const Bytes raw = lzma_support::sample_data(8 * 1024, 7);
    for (unsigned sum = 0; sum <= 12; ++sum) {
        // lc takes the sum up to its maximum of 8 and lp the rest, up to 4, while pb cycles
        // through 0 to 4. A sum of 11 gives lc 8, lp 3 and pb 1.
        const Properties props{std::min(sum, 8u), sum - std::min(sum, 8u), sum % 5};
        SCOPED_TRACE("lc " + std::to_string(props.lc) + ", lp " + std::to_string(props.lp) + ", pb " +
                     std::to_string(props.pb));
        const Bytes data = lzma_support::encode(raw, props);

        // Four bytes are one too few to start the range coder, so the run ends with the counters
        // just as they were set, before any symbol adapts them.
        const Decoded short_run =
            decode(props, Bytes(data.begin(), data.begin() + 4), std::uint32_t(raw.size()));
        // Each step of the sum doubles the literal tables of 768 counters: 2614 counters in all at
        // sum 0, 3147574 at sum 12.
        EXPECT_EQ(short_run.counters, 1846 + (768u << sum));
        EXPECT_TRUE(counters_all_initial(short_run));

        const Decoded run = decode(props, data, std::uint32_t(raw.size()));
        EXPECT_EQ(describe(run.outcome), "success");
        EXPECT_TRUE(output_is(run, raw, std::uint32_t(raw.size())));
        EXPECT_TRUE(workspace_guard_intact(run));
    }
}

TEST(WorkspaceGrant, HandsOutTheExactRegionOnlyOnce) {
    alignas(4) std::uint8_t region[64];
    brevlon::WorkspaceGrant grant(region, sizeof region);
    struct Request {
        std::size_t bytes;
        void* expected;
    } requests[] = {{0, nullptr}, {63, nullptr}, {65, nullptr}, {64, region}, {64, nullptr}};
    // The order matters: requests of the wrong size must not use up the grant, so the first one
    // for 64 bytes still gets the region, and the second then gets null.
    for (const Request& r : requests) EXPECT_EQ(grant.take(r.bytes), r.expected) << "request of " << r.bytes;
}

// The loader's entry: the workspace is found at the address in probs.
TEST(Decoder, DecodeKernelTakesTheWorkspaceFromProbs) {
    const std::uint32_t counters = brevlon::workspace_counters(1, 2);
    const std::size_t bytes = (counters + GUARD) * sizeof(std::uint32_t);
    // The state holds the workspace address in 32 bits, so the memory has to lie below 4 GiB.
    // MAP_32BIT asks for that; the address of an ordinary vector on a 64-bit host could be cut
    // short by the cast below.
    void* low = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    auto* workspace = static_cast<std::uint32_t*>(low);
    std::fill(workspace, workspace + counters + GUARD, WORKSPACE_CANARY);

    // lc 1, lp 2 and pb 2 must be what sample_stream() encodes with by default, since the raw data
    // do not carry their properties.
    const DecoderState state{1, 2, 2, std::uint32_t(reinterpret_cast<std::uintptr_t>(workspace))};
    Bytes output(SAMPLE_SIZE);
    const Bytes& data = sample_stream(false);
    EXPECT_EQ(
        describe(decode_kernel(state, data.data(), std::uint32_t(data.size()), output.data(), SAMPLE_SIZE)),
        "success");
    EXPECT_TRUE(output == sample());
    EXPECT_TRUE(std::all_of(workspace + counters, workspace + counters + GUARD,
                            [](std::uint32_t w) { return w == WORKSPACE_CANARY; }));
    munmap(low, bytes);
}

}  // namespace
