// What a boot of an image shows and where: the console bytes of each way it
// ends, addresses in the run copy, and instructions found in RAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/board.hpp"
#include "image.h"

namespace brevlon::testing {

// What the console puts on the line for a text: each line feed followed by a carriage return.
std::string line(const std::string& text);

extern const std::string BANNER;
extern const std::string SUCCESS_TAIL;
extern const std::string PROPERTIES_TAIL;
extern const std::string SIZE_TAIL;
extern const std::string DATA_ERROR_TAIL;

// Where the run copy starts: KERNEL_BASE, or LINK_BASE when entered at the link address.
std::uint32_t run_base(bool at_link);
// Address of a link address's word in the run copy.
inline std::uint32_t in_run_copy(std::uint32_t link_address, bool at_link) {
    return link_address - board::LINK_BASE + run_base(at_link);
}

// The first word w in [from, from + 4 * words) with (w & mask) == value, or nothing.
std::optional<std::uint32_t> find_word(const board::Board& b, std::uint32_t from, unsigned words,
                                       std::uint32_t mask, std::uint32_t value);

std::string hex(std::uint32_t v);

}  // namespace brevlon::testing
