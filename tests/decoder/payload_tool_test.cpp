// lzma-payload: the streams it packs, and the streams its check refuses.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/decoder.h"
#include "lzma_support.h"

using lzma_support::Bytes;

namespace {

namespace fs = std::filesystem;

struct Result {
    // Stays -1 when the pipe could not be opened or the tool did not exit by itself; otherwise it
    // is the exit code.
    int status;
    std::string output;  // stdout and stderr together
};

// Each test gets a scratch directory holding kernel.bin, runs the tool on files in it and reads
// the results back. The process id in the directory's name keeps test processes running side by
// side apart.
class PayloadTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lzma-payload-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        write("kernel.bin", raw_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const Bytes& data) const {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before a tool run opens it.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // A file that cannot be opened comes back as empty Bytes, not as an error, so the caller has
    // to look at the size.
    Bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static Result tool(const std::string& arguments) {
        // popen hands back stdout alone; the redirection adds stderr, where the refusals are
        // printed.
        const std::string command = std::string(LZMA_PAYLOAD_TOOL) + " " + arguments + " 2>&1";
        Result result{-1, {}};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
        const int status = pclose(pipe);
        // pclose returns a wait status, not an exit code. A tool killed by a signal gives -1 here,
        // so a crash cannot pass for the exit code 1 that a refusal must have.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // The fixed seed gives every test the same 102400 bytes, which is 0x19000, so the size bytes
    // in a packed header are 00 90 01 00.
    const Bytes raw_ = lzma_support::sample_data(100 * 1024, 3);

private:
    fs::path dir_;
};

TEST_F(PayloadTool, PackWritesTheLoadersStreamAndCheckAcceptsIt) {
    const Result packed = tool("pack " + path("kernel.bin") + " " + path("kernel.lzma"));
    ASSERT_EQ(packed.status, 0) << packed.output;
    const Bytes stream = read("kernel.lzma");
    // Guards the iterator and size arithmetic below: 13 header bytes must be followed by at least
    // one byte of range-coded data.
    ASSERT_GT(stream.size(), 13u);

    // lc 1, lp 2, pb 2; 8 MiB dictionary; the true size, high half 0
    const Bytes header(stream.begin(), stream.begin() + 13);
    const std::uint32_t n = std::uint32_t(raw_.size());
    // The first byte is (pb * 5 + lp) * 9 + lc = (2 * 5 + 2) * 9 + 1 = 109 = 0x6d. The dictionary
    // size 0x00800000 follows in little-endian order, then the size in eight bytes.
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
    // Sized from lc 1 and lp 2, which must agree with the state above and with the header's first
    // byte.
    std::vector<std::uint32_t> workspace(brevlon::workspace_counters(1, 2));
    Bytes kernel(n);
    std::uint32_t written = 0;
    // The decoder gets the data behind the header, so the properties and the output size have to
    // be passed in separately.
    EXPECT_EQ(brevlon::decode_stream(state, workspace.data(), stream.data() + 13,
                                     std::uint32_t(stream.size() - 13), kernel.data(), n, &written),
              DecodeOutcome::success);
    EXPECT_EQ(written, n);
    EXPECT_TRUE(kernel == raw_);

    const Result checked = tool("check " + path("kernel.lzma"));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(PayloadTool, CheckRefusesStreamsTheLoaderCannotBoot) {
    const std::string kernel = path("kernel.bin");
    ASSERT_EQ(tool("pack " + kernel + " " + path("good.lzma")).status, 0);
    const Bytes good = read("good.lzma");
    Bytes properties = good;
    // Valid bytes end at (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one that encodes no lc, lp
    // and pb.
    properties[0] = 225;
    Bytes high_half = good;
    // The size fills bytes 5 to 12, low byte first. A 1 in byte 9 adds 2^32 and leaves the low
    // half at the true size.
    high_half[9] = 1;
    write("short.lzma", Bytes(good.begin(), good.begin() + 12));
    write("properties.lzma", properties);
    write("high-half.lzma", high_half);
    // The header stays whole and still declares all 102400 bytes, so the fault shows up in
    // decoding and not in the header checks.
    write("cut.lzma", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)));

    // The size cases sit on both edges of the range, 0 and 10092545. The marker case declares
    // 102401 bytes, so the end marker arrives one byte early.
    struct Case {
        const char* name;
        std::string make;  // pack arguments, or empty when the file is written above
        const char* file;
        const char* message;  // a part of the one line on stderr
    } cases[] = {
        {"shorter than the header", "", "short.lzma", "shorter than the 13-byte"},
        {"properties byte 225", "", "properties.lzma", "properties byte 225"},
        {"unknown size, as xz writes it", "--header-size unknown", "unknown.lzma", "-DKERNEL_IMAGE="},
        {"size 0", "--header-size 0", "zero.lzma", "outside 1 to 10092544"},
        {"size beyond the loader", "--header-size 10092545", "large.lzma", "outside 1 to 10092544"},
        {"high half of the size not 0", "", "high-half.lzma", "outside 1 to 10092544"},
        {"stream cut short", "", "cut.lzma", "data error"},
        {"end marker before the size", "--end-marker --header-size " + std::to_string(raw_.size() + 1),
         "marker.lzma", "end marker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make.empty()) {
            // pack must succeed even with an unbootable header; otherwise check would fail for
            // lack of a file and not for the reason under test.
            ASSERT_EQ(tool("pack " + c.make + " " + kernel + " " + path(c.file)).status, 0);
        }
        const Result checked = tool("check " + path(c.file));
        EXPECT_EQ(checked.status, 1) << checked.output;
        EXPECT_NE(checked.output.find(c.message), std::string::npos) << checked.output;
        // The first newline must also be the last character. Empty output would pass this line,
        // since both sides wrap to the same value, but the search for the message above catches
        // it.
        EXPECT_EQ(checked.output.find('\n'), checked.output.size() - 1) << "not one line: " << checked.output;
    }
}

TEST_F(PayloadTool, CheckAcceptsWhatTheLoaderAccepts) {
    const std::string kernel = path("kernel.bin");
    // These are the legal extremes beside the refused cases: lc 8, lp 4, pb 4 makes properties
    // byte 224, one below the refused 225, and an end marker is fine once the declared size has
    // been reached.
    struct Case {
        const char* name;
        std::string make;
    } cases[] = {
        {"dictionary size 0 in the header", "--header-dict 0"},
        {"end marker under the true size", "--end-marker"},
        {"lc 8, lp 4, pb 4", "--lc 8 --lp 4 --pb 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites stream.lzma, so a failed pack has to end the test here or check
        // would judge the previous case's file.
        ASSERT_EQ(tool("pack " + c.make + " " + kernel + " " + path("stream.lzma")).status, 0);
        const Result checked = tool("check " + path("stream.lzma"));
        EXPECT_EQ(checked.status, 0) << checked.output;
    }
}

}  // namespace
