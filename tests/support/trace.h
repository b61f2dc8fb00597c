// Reading a board's trace: the events of one kind, and the cache maintenance
// over a range of lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "board/board.hpp"

namespace brevlon::testing {

inline std::vector<board::TraceEvent> events_of(const std::vector<board::TraceEvent>& trace,
                                                board::EventKind kind) {
    std::vector<board::TraceEvent> out;
    for (const auto& e : trace)
        if (e.kind == kind) out.push_back(e);
    return out;
}

inline std::size_t count_of(const std::vector<board::TraceEvent>& trace, board::EventKind kind) {
    std::size_t n = 0;
    for (const auto& e : trace) n += e.kind == kind;
    return n;
}

// ops are exactly Hit_Writeback_Inv_D then Hit_Invalidate_I on each of `lines`
// lines from `first` upward, one line after the other.
inline ::testing::AssertionResult flushes_lines(std::span<const board::TraceEvent> ops, std::uint32_t first,
                                                std::uint32_t lines) {
    if (ops.size() != 2 * std::size_t{lines})
        return ::testing::AssertionFailure() << ops.size() << " operations for " << lines << " lines";
    for (std::uint32_t i = 0; i < lines; ++i) {
        const std::uint32_t line = first + 32 * i;
        const auto& d = ops[2 * i];
        const auto& in = ops[2 * i + 1];
        if (d.kind != board::EventKind::cache || d.op != board::CACHE_HIT_WRITEBACK_INV_D ||
            d.address != line || in.kind != board::EventKind::cache ||
            in.op != board::CACHE_HIT_INVALIDATE_I || in.address != line)
            return ::testing::AssertionFailure()
                   << "line " << i << " (0x" << std::hex << line << "): " << board::to_string(d.kind) << " 0x"
                   << d.op << " at 0x" << d.address << ", then " << board::to_string(in.kind) << " 0x"
                   << in.op << " at 0x" << in.address;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace brevlon::testing
