// Reading a whole file in the host programs (brevlon-board, lzma-payload), with
// one-line errors that name the path and what is wrong.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace brevlon {

// The bytes of the file at path; throws Error "PATH: what is wrong" for a
// folder (which opens, then fails on the first read), or a file that cannot be
// opened or read.
template <typename Error>
std::vector<std::uint8_t> read_whole_file(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw Error(path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open: " + std::strerror(errno));
    try {
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure& e) {
        throw Error(path + ": cannot read: " + e.what());
    }
}

}  // namespace brevlon
