// Images of the loader around payloads of the tests' choosing: the loader's code
// as built, linked with another stream by the build's own packing script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevlon::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);

// The default image's payload stream and the raw demo kernel inside it.
const Bytes& default_stream();
const Bytes& demo_kernel();

// Links the loader with `stream` as its payload; returns the directory that holds
// loader.elf, loader.bin and loader-link.elf. `name` keeps the runs apart.
std::string build_image(const std::string& name, const Bytes& stream);

// Header fields of an LZMA-alone stream.
inline void set_size(Bytes& stream, std::uint64_t size) {
    for (int i = 0; i < 8; ++i) stream.at(5 + i) = static_cast<std::uint8_t>(size >> (8 * i));
}

// Copies of a stream with one change.
inline Bytes with_size(Bytes stream, std::uint64_t size) {
    set_size(stream, size);
    return stream;
}
inline Bytes with_byte(Bytes stream, std::size_t at, std::uint8_t value) {
    stream.at(at) = value;
    return stream;
}
inline Bytes cut(Bytes stream, std::size_t size) {
    stream.resize(size);
    return stream;
}

}  // namespace brevlon::testing
