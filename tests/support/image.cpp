/*
 * Loads packed loader images from their folders and packs new ones around a given payload stream.
 * pack() runs the script, build_image() turns a failed run into an exception and loads the result,
 * and image_with() keeps that result by name. The build's own images and streams are read on first
 * use and then shared for the life of the process.
 */
#include "image.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tool.h"

namespace brevlon::testing {

std::uint32_t Image::sym(const std::string& name) const {
    const auto it = symbols.find(name);
    if (it == symbols.end()) throw std::runtime_error("no symbol " + name + " in " + link_elf());
    return it->second;
}

// The order matters: link_elf() is derived from dir, and the layout from the symbols.
Image load_image(const std::string& dir) {
    Image img;
    img.dir = dir;
    img.flat = read_bytes(dir + "/loader.bin");
    img.symbols = board::read_symbols_file(img.link_elf());
    img.layout = board::LoaderLayout::from_symbols(img.symbols);
    return img;
}

const Image& demo_image() {
    static const Image img = load_image(BREVLON_DEMO_DIR);
    return img;
}

const Image& configured_image() {
    static const Image img = load_image(BREVLON_CONFIGURED_DIR);
    return img;
}

const Bytes& configured_stream() {
    static const Bytes stream = read_bytes(BREVLON_CONFIGURED_PAYLOAD);
    return stream;
}

// The outcome is kept either way: an image that appears after a first call without one is not
// picked up in this process.
const std::optional<Image>& realistic_image() {
    static const std::optional<Image> img = []() -> std::optional<Image> {
        const std::string dir = BREVLON_REALISTIC_DIR;
        if (dir.empty() || !std::filesystem::exists(dir + "/loader.elf")) return std::nullopt;
        return load_image(dir);
    }();
    return img;
}

const std::string& code_object() {
    static const std::string path = BREVLON_CODE_OBJECT;
    return path;
}

// A failed run is returned, not thrown, so that a test can examine the status and output of a
// refused link.
Packing pack(const std::string& name, const Bytes& stream, const std::string& code) {
    const std::string dir = fresh_dir(name).string();
    const std::string payload = dir + "/payload.lzma";
    write_bytes(payload, stream);
    return {run_tool({BREVLON_PACK_IMAGE, BREVLON_CROSS_PREFIX, BREVLON_LDSCRIPT, BREVLON_CONTAINER_LDSCRIPT,
                      code, payload, dir}),
            dir};
}

Image build_image(const std::string& name, const Bytes& stream) {
    const Packing packing = pack(name, stream);
    if (packing.run.status != 0) throw std::runtime_error("packing failed: " + packing.run.text());
    return load_image(packing.dir);
}

// The name alone is the key: a second call with the same name and another stream returns the first
// image. If the build throws, the slot stays empty and the next call tries again. References stay
// valid as the map grows.
const Image& image_with(const std::string& name, const Bytes& stream) {
    static std::map<std::string, std::unique_ptr<Image>> built;
    auto& slot = built[name];
    if (!slot) slot = std::make_unique<Image>(build_image(name, stream));
    return *slot;
}

const Bytes& demo_stream() {
    static const Bytes stream = read_bytes(BREVLON_DEMO_PAYLOAD);
    return stream;
}

const Bytes& demo_kernel() {
    static const Bytes kernel = read_bytes(BREVLON_DEMO_KERNEL);
    return kernel;
}

}  // namespace brevlon::testing
