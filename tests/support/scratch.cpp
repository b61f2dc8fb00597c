/*
 * Gives a test process one temporary folder, made on first use, and hands out new subfolders in
 * it. The folder is removed at exit if the tests passed and kept for inspection if one failed. The
 * byte readers and writers throw when a file cannot be opened.
 */
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace brevlon::testing {

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        // The test registry outlives this object: it is made first, so it is destroyed last.
        ::testing::UnitTest::GetInstance();
        std::string pattern = (fs::temp_directory_path() /
                               ("brevlon-" + std::string(program_invocation_short_name) + "-XXXXXX"))
                                  .string();
        // mkdtemp replaces the X's in place, so pattern holds the real path only after this call.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
        path_ = pattern;
    }
    ~Scratch() {
        if (::testing::UnitTest::GetInstance()->Passed()) {
            // The error_code overload reports failure without throwing, which in a destructor
            // would end the process.
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        } else {
            std::fprintf(stderr, "a test failed: its files are kept in %s\n", path_.c_str());
        }
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

const fs::path& scratch_dir() {
    static const Scratch scratch;
    return scratch.path();
}

// create_directory returns false for a folder that exists, which moves on to the next number:
// "case", "case-2", "case-3". Other errors, such as a missing parent, throw and so end the loop.
fs::path fresh_dir(const std::string& name) {
    for (unsigned n = 1;; ++n) {
        const fs::path dir = scratch_dir() / (n == 1 ? name : name + "-" + std::to_string(n));
        if (fs::create_directory(dir)) return dir;
    }
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace brevlon::testing
