// lzma-payload: the streams it packs, and the streams its check refuses.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/decoder.h"
#include "lzma_support.h"
#include "scratch.h"
#include "tool.h"

using lzma_support::Bytes;

namespace {

using brevlon::testing::Stderr;
using brevlon::testing::ToolRun;

// Gives each test its own folder holding a raw kernel, and runs the real tool on files there.
// Tests pack a stream, read or alter its bytes, and pass it to the tool's check.
class PayloadTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test, so tests with different names do not meet
        // each other's files. It must exist before the first write below.
        dir_ = brevlon::testing::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        write("kernel.bin", raw_);
    }

    // An empty name gives the folder itself, which the tests use where the tool should meet a
    // folder instead of a file.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const Bytes& data) const {
        brevlon::testing::write_bytes(path(name), data);
    }
    Bytes read(const std::string& name) const { return brevlon::testing::read_bytes(path(name)); }

    // The tool with `arguments`; its stdout and stderr together in `out`.
    static ToolRun tool(std::vector<std::string> arguments) {
        // The program's path goes first, as run_tool takes the complete command. With stderr
        // merged in, an error message is found in out.
        arguments.insert(arguments.begin(), LZMA_PAYLOAD_TOOL);
        return brevlon::testing::run_tool(arguments, Stderr::merged);
    }
    // `pack OPTIONS... RAW OUT`.
    static ToolRun pack(std::vector<std::string> options, const std::string& raw, const std::string& out) {
        // Builds the command in the order the tool expects: {"--lc", "8"} becomes pack --lc 8 RAW
        // OUT.
        options.insert(options.begin(), "pack");
        options.insert(options.end(), {raw, out});
        return tool(options);
    }

    // 102400 bytes from a fixed seed, so each run packs the same data. As a member initializer it
    // is ready before SetUp writes it out.
    const Bytes raw_ = lzma_support::sample_data(100 * 1024, 3);

private:
    std::filesystem::path dir_;
};

TEST_F(PayloadTool, PackWritesTheLoadersStreamAndCheckAcceptsIt) {
    const ToolRun packed = pack({}, path("kernel.bin"), path("kernel.lzma"));
    ASSERT_EQ(packed.status, 0) << packed.text();
    const Bytes stream = read("kernel.lzma");
    // The header is 13 bytes: one for the properties, four for the dictionary size, eight for the
    // raw size. The check must stop the test here, or the iterators below could pass the end.
    ASSERT_GT(stream.size(), 13u);

    // lc 1, lp 2, pb 2; 8 MiB dictionary; the true size, high half 0
    const Bytes header(stream.begin(), stream.begin() + 13);
    const std::uint32_t n = std::uint32_t(raw_.size());
    // The properties byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 2) * 9 + 1 = 109 = 0x6d. The
    // dictionary size 0x00800000 and the raw size follow with the low byte first.
    const Bytes expected_header = {0x6d,
                                   0x00,
                                   0x00,
                                   0x80,
                                   0x00,
                                   std::uint8_t(n),
                                   std::uint8_t(n >> 8),
                                   std::uint8_t(n >> 16),
                                   std::uint8_t(n >> 24),
                                   0,
                                   0,
                                   0,
                                   0};
    EXPECT_EQ(header, expected_header);

    // the loader's decoder restores the kernel exactly
    const DecoderState state{1, 2, 2, 0};
    // The number of counters depends on lc and lp, so these two must match the state above.
    std::vector<std::uint32_t> workspace(brevlon::workspace_counters(1, 2));
    Bytes kernel(n);
    std::uint32_t written = 0;
    // The decoder gets the data behind the header and the output size as an argument; it never
    // sees the 13 header bytes.
    EXPECT_EQ(brevlon::decode_stream(state, workspace.data(), stream.data() + 13,
                                     std::uint32_t(stream.size() - 13), kernel.data(), n, &written),
              DecodeOutcome::success);
    EXPECT_EQ(written, n);
    EXPECT_TRUE(kernel == raw_);

    // The tool's own check must agree with the decode just made.
    const ToolRun checked = tool({"check", path("kernel.lzma")});
    EXPECT_EQ(checked.status, 0) << checked.text();
}

TEST_F(PayloadTool, CheckRefusesStreamsTheLoaderCannotBoot) {
    const std::string kernel = path("kernel.bin");
    ASSERT_EQ(pack({}, kernel, path("good.lzma")).status, 0);
    const Bytes good = read("good.lzma");
    Bytes properties = good;
    // The highest valid value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one that is out of
    // range.
    properties[0] = 225;
    Bytes high_half = good;
    // Bytes 5-8 are the low half of the size and 9-12 the high half. A 1 here adds 4 GiB while the
    // low half still looks right.
    high_half[9] = 1;
    // One byte less than a full header.
    write("short.lzma", Bytes(good.begin(), good.begin() + 12));
    write("properties.lzma", properties);
    write("high-half.lzma", high_half);
    // The header stays whole, so the fault only shows once the data runs out during decoding.
    write("cut.lzma", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)));

    // The sizes sit right at the limits: 0 is just below the range and 10092545 just above it. In
    // the last case the header promises 102401 bytes, but the end marker comes after 102400.
    struct Case {
        const char* name;
        std::vector<std::string> make;  // pack options; none when the file is written above
        const char* file;
        const char* message;  // a part of the one line on stderr
    } cases[] = {
        {"shorter than the header", {}, "short.lzma", "shorter than the 13-byte"},
        {"properties byte 225", {}, "properties.lzma", "properties byte 225"},
        {"unknown size, as xz writes it", {"--header-size", "unknown"}, "unknown.lzma", "-DKERNEL_IMAGE="},
        {"size 0", {"--header-size", "0"}, "zero.lzma", "outside 1 to 10092544"},
        {"size beyond the loader", {"--header-size", "10092545"}, "large.lzma", "outside 1 to 10092544"},
        {"high half of the size not 0", {}, "high-half.lzma", "outside 1 to 10092544"},
        {"stream cut short", {}, "cut.lzma", "data error"},
        {"end marker before the size",
         {"--end-marker", "--header-size", std::to_string(raw_.size() + 1)},
         "marker.lzma",
         "end marker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without options use a file written above; the others are packed now under their
        // own file name.
        if (!c.make.empty()) {
            ASSERT_EQ(pack(c.make, kernel, path(c.file)).status, 0);
        }
        const ToolRun checked = tool({"check", path(c.file)});
        EXPECT_EQ(checked.status, 1) << checked.text();
        EXPECT_NE(checked.out.find(c.message), std::string::npos) << checked.out;
        // The first newline must also be the last character, so a second line or text behind the
        // message fails.
        EXPECT_EQ(checked.out.find('\n'), checked.out.size() - 1) << "not one line: " << checked.out;
    }
}

TEST_F(PayloadTool, CheckAcceptsWhatTheLoaderAccepts) {
    const std::string kernel = path("kernel.bin");
    // Headers that look unusual but must pass. The last case takes each property at its maximum: 8
    // + 4 * 9 + 4 * 45 = 224, the highest valid properties byte.
    struct Case {
        const char* name;
        std::vector<std::string> make;
        Bytes properties_and_dictionary;  // the header's first 5 bytes
    } cases[] = {
        {"dictionary size 0 in the header", {"--header-dict", "0"}, {0x6d, 0, 0, 0, 0}},
        {"dictionary size of four distinct bytes, low byte first",
         {"--header-dict", "0x12345678"},
         {0x6d, 0x78, 0x56, 0x34, 0x12}},
        {"end marker under the true size", {"--end-marker"}, {0x6d, 0, 0, 0x80, 0}},
        {"lc 8, lp 4, pb 4", {"--lc", "8", "--lp", "4", "--pb", "4"}, {8 + 4 * 9 + 4 * 45, 0, 0, 0x80, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case packs to the same name, so the read and the check that follow must come before
        // the next case.
        ASSERT_EQ(pack(c.make, kernel, path("stream.lzma")).status, 0);
        const Bytes stream = read("stream.lzma");
        ASSERT_GE(stream.size(), 5u);
        // Checked first, so that a pass below really concerns the unusual header and not one the
        // tool quietly replaced.
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 5), c.properties_and_dictionary);
        const ToolRun checked = tool({"check", path("stream.lzma")});
        EXPECT_EQ(checked.status, 0) << checked.text();
    }
}

// Arguments it cannot use: one line on stderr naming what is wrong, exit status 1.
// --help: the usage on stdout, exit status 0.
TEST_F(PayloadTool, RefusesBadArgumentsOnOneLine) {
    const std::string kernel = path("kernel.bin"), out = path("out.lzma");
    // The numbers probe cutting to a narrower type: 4294967297 is 2^32 + 1 and would become a
    // valid lc of 1 in 32 bits, and 0x100000000 would become a dictionary size of 0.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"help", {"--help"}, "usage: lzma-payload pack"},
        {"help after pack", {"pack", "--help"}, "usage: lzma-payload pack"},
        {"lc above 8", {"pack", "--lc", "9", kernel, out}, "--lc: 9: above"},
        {"lc far above 8, not cut to fit", {"pack", "--lc", "4294967297", kernel, out}, "--lc: 4294967297: above"},
        {"lp above 4", {"pack", "--lp", "5", kernel, out}, "--lp: 5: above"},
        {"pb negative", {"pack", "--pb", "-1", kernel, out}, "--pb: -1: must not be negative"},
        {"dictionary above 32 bits", {"pack", "--header-dict", "0x100000000", kernel, out}, "--header-dict: 0x1"},
        {"size above 64 bits", {"pack", "--header-size", "99999999999999999999", kernel, out}, "--header-size: 9"},
        {"not a number", {"pack", "--lc", "one", kernel, out}, "--lc: one: not a number"},
        {"check a folder", {"check", path("")}, "is a folder"},
        {"check a missing file", {"check", path("no-such.lzma")}, "no-such.lzma: cannot open"},
        {"pack a folder", {"pack", path(""), out}, "is a folder"},
        {"pack into a missing folder", {"pack", kernel, path("no-such/out.lzma")}, "no-such does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), LZMA_PAYLOAD_TOOL);
        // Called without the fixture's wrapper, because here stdout and stderr must stay apart to
        // see which one was used.
        const ToolRun r = brevlon::testing::run_tool(args);
        // Both help cases end in --help, wherever pack stands, and no other case does.
        const bool help = c.args.back() == "--help";
        EXPECT_EQ(r.status, help ? 0 : 1) << r.text();
        const std::string& text = help ? r.out : r.err;
        EXPECT_NE(text.find(c.says), std::string::npos) << r.text();
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one line: " << r.text();
        // The other stream must stay empty: no error text beside the usage, and no output beside
        // an error.
        EXPECT_EQ((help ? r.err : r.out), "") << r.text();
    }
}

}  // namespace
