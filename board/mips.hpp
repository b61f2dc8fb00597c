// MIPS32 instruction words as the board sees them: the ones it looks for in code
// (CP0 writes, cache operations, sync, ehb, stores, branches to themselves), the few
// it writes itself, register names and the exceptions unicorn reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brevlon::board {

// Coprocessor-0 register numbers (select 0).
inline constexpr unsigned CP0_COUNT = 9, CP0_COMPARE = 11, CP0_STATUS = 12, CP0_CAUSE = 13, CP0_CONFIG = 16,
                          CP0_WATCHLO = 18, CP0_WATCHHI = 19;

// Cache operation codes (the 5-bit op field of the `cache` instruction).
inline constexpr unsigned CACHE_HIT_INVALIDATE_I = 0x10, CACHE_HIT_WRITEBACK_INV_D = 0x15;

// Number of a general register from its name: "s0", "fp" (or "s8"), "$16" or "16".
std::optional<unsigned> register_number(const std::string& name);

namespace mips {

inline constexpr std::uint32_t NOP = 0;
inline constexpr std::uint32_t EHB = 0x000000c0u;
inline constexpr std::uint32_t BRANCH_SELF = 0x1000ffffu;  // b .

// The conventional names of the general registers, by number.
inline constexpr const char* GPR_NAMES[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Fields of an instruction word.
constexpr unsigned rs(std::uint32_t w) { return (w >> 21) & 31; }
constexpr unsigned rt(std::uint32_t w) { return (w >> 16) & 31; }
constexpr unsigned rd(std::uint32_t w) { return (w >> 11) & 31; }
constexpr unsigned sa(std::uint32_t w) { return (w >> 6) & 31; }
constexpr std::uint32_t offset16(std::uint32_t w) {
    return std::uint32_t(std::int32_t(std::int16_t(w & 0xffff)));
}

constexpr bool is_mtc0(std::uint32_t w) { return (w & 0xffe007f8u) == 0x40800000u; }
constexpr bool is_cache(std::uint32_t w) { return (w >> 26) == 0x2f; }
constexpr bool is_sync(std::uint32_t w) { return (w & 0xfffff83fu) == 0x0000000fu; }
constexpr bool is_ehb(std::uint32_t w) { return w == EHB; }
// The instructions the board traces.
constexpr bool is_special(std::uint32_t w) { return is_mtc0(w) || is_cache(w) || is_sync(w) || is_ehb(w); }

// sb, sh, swl, sw, swr, sc, swc1, swc2, sdc1, sdc2.
constexpr bool is_store(std::uint32_t w) {
    switch (w >> 26) {
        case 0x28:
        case 0x29:
        case 0x2a:
        case 0x2b:
        case 0x2e:
        case 0x38:
        case 0x39:
        case 0x3a:
        case 0x3d:
        case 0x3e: return true;
        default: return false;
    }
}

// A branch that always goes to itself: beq r, r, -1 (b .) or j to its own address.
constexpr bool is_self_branch(std::uint32_t w, std::uint32_t pc) {
    if ((w & 0xfc00ffffu) == BRANCH_SELF && rs(w) == rt(w)) return true;
    if ((w >> 26) == 2) return (((pc + 4) & 0xf0000000u) | ((w & 0x03ffffffu) << 2)) == pc;
    return false;
}

// What an exception number of unicorn's MIPS core stands for.
const char* exception_name(int n);

}  // namespace mips
}  // namespace brevlon::board
