// Hit-type cache operations on one line of KSEG0.
#ifndef BREVLON_LOADER_CACHE_H
#define BREVLON_LOADER_CACHE_H

#include <cstdint>

namespace brevlon::cache {

inline constexpr unsigned HIT_INVALIDATE_I = 0x10;
inline constexpr unsigned HIT_WRITEBACK_INV_D = 0x15;

template <unsigned Op>
inline void line_op(std::uint32_t address) {
    asm volatile("cache %0, 0(%1)" : : "i"(Op), "r"(address) : "memory");
}

}  // namespace brevlon::cache

#endif
