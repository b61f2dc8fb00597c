// A folder of the test process's own for everything its tests write, and the
// files in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brevlon::testing {

using Bytes = std::vector<std::uint8_t>;

// This process's folder, made fresh on first use under the temp folder ($TMPDIR,
// else /tmp) as brevlon-<program>-XXXXXX. At exit it is removed when every test
// passed; after a failure it is kept and its path printed on stderr.
const std::filesystem::path& scratch_dir();

// A new folder in it named `name`; when that is taken, `name`-2, `name`-3, ...
std::filesystem::path fresh_dir(const std::string& name);

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);

}  // namespace brevlon::testing
