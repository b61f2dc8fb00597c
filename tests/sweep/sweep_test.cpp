// The bad-input sweep: payloads derived from the demo stream (cut short,
// bytes flipped, header fields at edge values, random data under a valid
// header), each booted with random a0-a3, a random kernel-mode Status, random
// RAM behind the image and both checkers on. Every boot must end in exactly one
// of the loader's outcomes with its exact console bytes, within its instruction
// budget, with no store outside the memory map, no incoherent code and no fault.
//
// BREVLON_SWEEP_COUNT sets the number of random cases per test, and
// BREVLON_SWEEP_SEED the base seed; a failure names both and the case.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <utility>

#include "boot.h"

namespace {

using namespace brevlon::board;
using namespace brevlon::testing;
using brevlon::testing::demo_stream;
using brevlon::testing::demo_kernel;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}
std::uint64_t base_seed() { return env_number("BREVLON_SWEEP_SEED", 0x5eed2026); }
unsigned case_count(unsigned ci) { return unsigned(env_number("BREVLON_SWEEP_COUNT", ci)); }

// The seed of case `index` of a test, from the base seed.
std::uint64_t case_seed(std::uint64_t test, std::uint64_t index) {
    std::uint64_t z = base_seed() + test * 0x9e3779b97f4a7c15ull + index * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// How a boot ended, told by its console bytes.
enum class Ending { success, properties, size, data_error };
const char* to_string(Ending e) {
    switch (e) {
        case Ending::success: return "success";
        case Ending::properties: return "properties halt";
        case Ending::size: return "size halt";
        case Ending::data_error: return "data-error halt";
    }
    return "?";
}
std::optional<Ending> ending_of(const std::string& console) {
    const std::pair<Ending, const std::string*> tails[] = {{Ending::success, &SUCCESS_TAIL},
                                                           {Ending::properties, &PROPERTIES_TAIL},
                                                           {Ending::size, &SIZE_TAIL},
                                                           {Ending::data_error, &DATA_ERROR_TAIL}};
    for (const auto& [e, tail] : tails)
        if (console == BANNER + *tail) return e;
    return std::nullopt;
}

// What a case's header lets one predict. `decodes`: the header passes, so the
// outcome is success or a data error, depending on the data.
enum class Expect { success, properties, size, data_error, decodes };
const char* to_string(Expect e) {
    switch (e) {
        case Expect::success: return "success";
        case Expect::properties: return "properties halt";
        case Expect::size: return "size halt";
        case Expect::data_error: return "data-error halt";
        case Expect::decodes: return "success or data-error halt";
    }
    return "?";
}
Expect from_header(const Bytes& stream) {
    const PayloadHeader h = PayloadHeader::parse(stream);
    if (h.properties >= LOADER_PROPERTIES_LIMIT) return Expect::properties;
    if (h.kernel_size == 0 || h.kernel_size > LOADER_KERNEL_SIZE_MAX) return Expect::size;
    return Expect::decodes;
}
bool fits(Expect e, Ending got) {
    switch (e) {
        case Expect::success: return got == Ending::success;
        case Expect::properties: return got == Ending::properties;
        case Expect::size: return got == Ending::size;
        case Expect::data_error: return got == Ending::data_error;
        case Expect::decodes: return got == Ending::success || got == Ending::data_error;
    }
    return false;
}

struct Case {
    std::string name;  // how the stream was made
    Bytes stream;
    Expect expect;
    // The range-coded data is the demo stream's (or a prefix of it) under its
    // properties byte: a success must have decoded the demo kernel.
    bool demo_data = false;
};

// Instruction budget of one boot. Every part of a boot is a loop over one of
// these, with a bounded cost per pass (measured costs in brackets):
//  - a fixed part: coprocessor set-up, the banner and at most three more
//    messages through the formatter and the polled UART, the header (~26,000
//    for the properties halt);
//  - the relocation copy and its flush, per byte of the image (a load, a store
//    and loop overhead per word, two cache operations per line: ~1.5);
//  - the workspace, per counter (one store and loop overhead: ~6);
//  - the decoding, per byte of kernel_size: each decoded symbol writes at least
//    one byte and costs at most a few dozen range-coder bit decodes of about 15
//    instructions each, plus the SDK's look-ahead near the input's end (~180
//    for the demo kernel's literals, ~65 for a real kernel); the flush over the
//    kernel adds about one per byte.
// Each factor leaves a margin of more than two; a boot past the budget is one
// that does not halt.
std::uint64_t budget_for(const Image& img, const Bytes& stream) {
    constexpr std::uint64_t FIXED = 100'000, PER_IMAGE_BYTE = 4, PER_COUNTER = 16, PER_KERNEL_BYTE = 600;
    const PayloadHeader h = PayloadHeader::parse(stream);
    const std::uint64_t image_bytes = img.layout.reloc_end - LINK_BASE;
    std::uint64_t budget = FIXED + PER_IMAGE_BYTE * image_bytes;
    if (h.accepted())
        budget += PER_COUNTER *
                      (LOADER_BASE_COUNTERS + (std::uint64_t(LOADER_LITERAL_COUNTERS) << (h.lc() + h.lp()))) +
                  PER_KERNEL_BYTE * std::uint64_t(h.kernel_size);
    return budget;
}

std::string header_text(const Bytes& s) {
    std::ostringstream o;
    for (std::size_t i = 0; i < 13 && i < s.size(); ++i) o << hex(s[i]).substr(6);
    o << " (" << s.size() << " bytes)";
    return o.str();
}

// Kernel mode at entry: KSU 0, or EXL/ERL set; IM, BEV and IE at random.
std::uint32_t random_status(std::mt19937_64& rng) {
    std::uint32_t s = std::uint32_t(rng()) & 0x0040ff1fu;
    if ((s & 0x18u) != 0 && (s & 0x6u) == 0) s |= 0x4u;
    return s;
}

// RAM up to what the boot may use (the workspace's end, or STACK_TOP for a
// refused header) and 1 MiB more, so that an overrun is a store the checker sees.
std::uint32_t ram_for(const Image& img, const Bytes& stream) {
    const LoaderMap m = make_loader_map(img.layout, stream);
    const std::uint32_t end = std::max(m.workspace().end, img.layout.stack_top) - RAM_BASE;
    return ((end + 0xfffu) & ~0xfffu) + (1u << 20);
}
constexpr std::uint32_t BRANCH_SELF = 0x1000ffffu;

// What a test's cases came to, printed at its end: how often each ending
// came, and the largest share of its budget that a boot used.
struct Tally {
    explicit Tally(std::string name) : test(std::move(name)) {}
    std::string test;
    std::map<Ending, unsigned> endings;
    double most_budget = 0;
    ~Tally() {
        std::printf("%s:", test.c_str());
        for (const auto& [e, n] : endings) std::printf(" %u %s,", n, to_string(e));
        std::printf(" at most %.1f%% of a budget used\n", 100 * most_budget);
    }
};

// Boots one case on `img` and checks everything the sweep promises. When
// `patch` is set, the stream is written over the payload of the loaded run copy
// (it has the demo stream's length); otherwise `img` was linked with it.
void boot_case(Tally& tally, unsigned index, std::uint64_t seed, const Case& c, const Image& img,
               bool patch) {
    const std::string& test = tally.test;
    std::mt19937_64 rng(seed);
    Options o;
    o.ram_size = ram_for(img, c.stream);
    o.fill = {Fill::Kind::random, 0, rng()};
    for (auto& a : o.args) a = std::uint32_t(rng());
    o.status = random_status(rng);
    o.at_link = rng() & 1;
    o.check_map = img.layout;
    o.check_coherence = true;
    o.budget = budget_for(img, c.stream);

    Board b(o);
    b.load_container(img.elf());
    if (patch) {
        ASSERT_EQ(c.stream.size(), img.layout.payload_end - img.layout.payload_start) << c.name;
        b.write(in_run_copy(img.layout.payload_start, o.at_link), c.stream);
    }
    const Outcome outcome = b.boot();

    std::ostringstream ctx;
    ctx << "case " << test << "#" << index << " \"" << c.name << "\" (BREVLON_SWEEP_SEED=" << base_seed()
        << ", case seed " << seed << ")\n  header " << header_text(c.stream) << ", "
        << (o.at_link ? "entered at LINK_BASE" : "entered at KERNEL_BASE") << ", status " << hex(*o.status)
        << ", budget " << o.budget << "\n  expected " << to_string(c.expect) << "\n"
        << b.summary().text();
    const std::string context = ctx.str();
    const std::string& console = b.uart().console;

    ASSERT_FALSE(b.violation()) << b.violation()->text() << "\n" << b.loader_map()->text() << context;
    ASSERT_TRUE(outcome == Outcome::kernel_entry || outcome == Outcome::spin)
        << "outcome " << to_string(outcome) << "\n"
        << context;
    const auto ending = ending_of(console);
    ASSERT_TRUE(ending) << "console is none of the loader's outcomes:\n  got  \"" << console << "\"\n"
                        << context;
    EXPECT_TRUE(fits(c.expect, *ending)) << "got " << to_string(*ending) << "\n" << context;
    ++tally.endings[*ending];
    tally.most_budget = std::max(tally.most_budget, double(b.instructions()) / double(o.budget));
    EXPECT_EQ(outcome == Outcome::kernel_entry, *ending == Ending::success) << context;
    if (outcome == Outcome::spin) {
        // The halt is system_halt's own loop.
        const auto loop = find_word(b, img.sym("system_halt"), 16, 0xffffffffu, BRANCH_SELF);
        ASSERT_TRUE(loop) << "no branch-to-self in system_halt";
        EXPECT_EQ(hex(b.pc()), hex(*loop)) << context;
    } else {
        const Registers r = b.registers();
        for (unsigned n = 0; n < 4; ++n)
            EXPECT_EQ(hex(r.a(n)), hex(o.args[n])) << "a" << n << "\n" << context;
        EXPECT_EQ(hex(r.sp()), hex(img.layout.stack_top - LOADER_STACK_RESERVE)) << context;
        if (c.demo_data) {
            const std::size_t n =
                std::min<std::size_t>(demo_kernel().size(), PayloadHeader::parse(c.stream).kernel_size);
            EXPECT_TRUE(b.read(KERNEL_BASE, n) ==
                        Bytes(demo_kernel().begin(), demo_kernel().begin() + std::ptrdiff_t(n)))
                << "the kernel is not the demo kernel\n"
                << context;
        }
    }
}

std::uint32_t true_size() { return PayloadHeader::parse(demo_stream()).kernel_size; }

Bytes with_dictionary(Bytes s, std::uint32_t d) {
    for (int i = 0; i < 4; ++i) s.at(1 + std::size_t(i)) = std::uint8_t(d >> (8 * i));
    return s;
}

// Header fields at their edge values, the data left as it is.
TEST(Sweep, HeaderEdgeValues) {
    const Bytes& s = demo_stream();
    const std::uint32_t n = true_size();
    const Case cases[] = {
        {"properties_0", with_byte(s, 0, 0), Expect::decodes},
        {"properties_224", with_byte(s, 0, 224), Expect::decodes},
        {"properties_225", with_byte(s, 0, 225), Expect::properties},
        {"properties_255", with_byte(s, 0, 255), Expect::properties},
        {"properties_255_size_0", with_size(with_byte(s, 0, 255), 0), Expect::properties},
        {"size_0", with_size(s, 0), Expect::size},
        {"size_1", with_size(s, 1), Expect::success, true},
        {"size_true_minus_1", with_size(s, n - 1), Expect::success, true},
        {"size_true", s, Expect::success, true},
        {"size_true_plus_1", with_size(s, n + 1), Expect::decodes, true},
        {"size_largest", with_size(s, LOADER_KERNEL_SIZE_MAX), Expect::decodes, true},
        {"size_largest_plus_1", with_size(s, LOADER_KERNEL_SIZE_MAX + 1), Expect::size},
        {"size_low_half_all_ones", with_size(s, 0xffffffffu), Expect::size},
        {"size_all_ones", with_size(s, ~0ull), Expect::size},
        {"size_high_half_set", with_size(s, (0x12345678ull << 32) | n), Expect::success, true},
        {"dictionary_0", with_dictionary(s, 0), Expect::success, true},
        {"dictionary_all_ones", with_dictionary(s, 0xffffffffu), Expect::success, true},
        {"first_data_byte_ff", with_byte(s, 13, 0xff), Expect::success, true},
    };
    Tally tally{"HeaderEdgeValues"};
    unsigned i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boot_case(tally, i, case_seed(1, i), c, demo_image(), true);
        ++i;
    }
}

// Random bytes flipped anywhere. Flips in the dictionary size, the high half of
// the size or the first range-coded byte change nothing.
TEST(Sweep, FlippedBytes) {
    const Bytes& s = demo_stream();
    const unsigned count = case_count(120);
    Tally tally{"FlippedBytes"};
    for (unsigned i = 0; i < count; ++i) {
        std::mt19937_64 rng(case_seed(2, i));
        Bytes m = s;
        const unsigned flips = 1 + unsigned(rng() % 3);
        std::ostringstream name;
        bool header_only_ignored = true;
        for (unsigned f = 0; f < flips; ++f) {
            // Half of the flips hit the header, which is where the decisions are.
            const std::size_t at = rng() & 1 ? rng() % 14 : rng() % s.size();
            const std::uint8_t x =
                rng() & 1 ? std::uint8_t(1u << (rng() % 8)) : std::uint8_t(1 + rng() % 255);
            m[at] ^= x;
            name << (f ? "," : "") << "byte " << at << " ^ " << hex(x).substr(6);
            const bool ignored = (at >= 1 && at <= 4) || (at >= 9 && at <= 13);
            header_only_ignored = header_only_ignored && ignored;
        }
        Case c{name.str(), m, from_header(m)};
        if (header_only_ignored) c.expect = Expect::success, c.demo_data = true;
        SCOPED_TRACE(c.name);
        boot_case(tally, i, case_seed(2, i) + 1, c, demo_image(), true);
        if (HasFatalFailure()) return;
    }
}

// Random range-coded data under a header that passes, with the demo stream's size
// or the largest.
TEST(Sweep, RandomDataUnderValidHeader) {
    const Bytes& s = demo_stream();
    const unsigned count = case_count(60);
    Tally tally{"RandomDataUnderValidHeader"};
    for (unsigned i = 0; i < count; ++i) {
        std::mt19937_64 rng(case_seed(3, i));
        Bytes m = s;
        for (std::size_t k = 13; k < m.size(); ++k) m[k] = std::uint8_t(rng());
        if (rng() & 1) m[13] = 0;  // as an encoder writes it
        const bool largest = rng() % 4 == 0;
        if (largest) brevlon::testing::set_size(m, LOADER_KERNEL_SIZE_MAX);
        Case c{std::string("random data") + (largest ? ", largest size" : ""), m, Expect::decodes};
        SCOPED_TRACE(c.name);
        boot_case(tally, i, case_seed(3, i) + 1, c, demo_image(), true);
        if (HasFatalFailure()) return;
    }
}

// The stream cut short: every length with fewer than five range-coded bytes,
// then lengths at random. Each needs an image of its own.
TEST(Sweep, CutStreams) {
    const Bytes& s = demo_stream();
    std::vector<std::size_t> lengths;
    for (std::size_t n = 14; n < 13 + 5; ++n) lengths.push_back(n);
    const unsigned count = case_count(16);
    std::mt19937_64 pick(case_seed(4, 0));
    for (unsigned i = 0; i < count; ++i) lengths.push_back(18 + pick() % (s.size() - 18));
    lengths.push_back(s.size() - 1);
    Tally tally{"CutStreams"};
    unsigned i = 0;
    for (std::size_t n : lengths) {
        Case c{"cut to " + std::to_string(n) + " bytes", Bytes(s.begin(), s.begin() + std::ptrdiff_t(n)),
               n < 13 + 5 ? Expect::data_error : Expect::decodes, true};
        SCOPED_TRACE(c.name);
        const Image img = build_image("sweep-cut-" + std::to_string(n), c.stream);
        boot_case(tally, i, case_seed(4, i + 1), c, img, false);
        if (HasFatalFailure()) return;
        ++i;
    }
}

}  // namespace
