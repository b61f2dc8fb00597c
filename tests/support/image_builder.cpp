/*
 * Writes a payload stream into a folder of its own and runs the packing script on it through the
 * shell, handing back the folder with the results. The file helpers and the build throw on
 * failure, so a caller that gets a value need not check a status.
 */
#include "image_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>
#include <fstream>
#include <iterator>

namespace brevlon::testing {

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

const Bytes& default_stream() {
    static const Bytes stream = read_bytes(BREVLON_DEFAULT_PAYLOAD);
    return stream;
}

const Bytes& demo_kernel() {
    static const Bytes kernel = read_bytes(BREVLON_DEMO_KERNEL);
    return kernel;
}

// Nothing is cached: the same name in one process uses the same folder again, overwrites its
// payload and packs anew, so an earlier result under that name does not survive.
std::string build_image(const std::string& name, const Bytes& stream) {
    namespace fs = std::filesystem;
    // One folder per process and name: ctest runs the tests side by side.
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("brevlon-" + std::to_string(getpid()) + "-" + name);
    fs::create_directories(dir);
    const std::string payload = (dir / "payload.lzma").string();
    write_bytes(payload, stream);
    // The literals around BREVLON_CROSS_PREFIX join it at compile time, so that macro must be a
    // string literal.
    const std::string command = std::string(BREVLON_PACK_IMAGE) + " " BREVLON_CROSS_PREFIX " " + BREVLON_LDSCRIPT +
                                " " + BREVLON_CONTAINER_LDSCRIPT + " " + BREVLON_CODE_OBJECT + " " + payload +
                                " " + dir.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("packing failed: " + command);
    return dir.string();
}

}  // namespace brevlon::testing
