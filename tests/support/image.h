// Images of the loader: the build's own, the benchmark's, and the loader's code
// linked with payload streams of the tests' choosing by the build's own packing
// script; and edits of those streams.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "board/board.hpp"
#include "scratch.h"
#include "tool.h"

namespace brevlon::testing {

struct Image {
    std::string dir;                               // holds loader.elf, loader.bin and loader-link.elf
    Bytes flat;                                    // loader.bin
    std::map<std::string, std::uint32_t> symbols;  // of loader-link.elf
    board::LoaderLayout layout;
    // A symbol's value; throws, naming the symbol and the file, when it has none.
    std::uint32_t sym(const std::string& name) const;
    std::string elf() const { return dir + "/loader.elf"; }
    std::string link_elf() const { return dir + "/loader-link.elf"; }
};

// The image in `dir`.
Image load_image(const std::string& dir);

// The build's code with the demo kernel, made in every tree: the image that
// the tests boot, whatever kernel the tree is configured for.
const Image& demo_image();
// The image of the tree's configured payload (build/loader.elf), and its stream.
const Image& configured_image();
const Bytes& configured_stream();
// The benchmark's image with its kernel-sized payload, when the build made it.
const std::optional<Image>& realistic_image();

// The loader's code as built: one relocatable object, linked again for each payload.
const std::string& code_object();

// The build's packing script run on `code` and `stream`, into a fresh folder
// named after `name` in the scratch folder: the run, and the folder.
struct Packing {
    ToolRun run;
    std::string dir;
};
Packing pack(const std::string& name, const Bytes& stream, const std::string& code = code_object());

// The loader linked with `stream`, in a fresh folder named after `name` in the
// scratch folder; throws when the packing fails.
Image build_image(const std::string& name, const Bytes& stream);
// The same, built once per name in this process.
const Image& image_with(const std::string& name, const Bytes& stream);

// The demo image's payload stream and the raw demo kernel inside it.
const Bytes& demo_stream();
const Bytes& demo_kernel();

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
