// The SoC UART's transmit side as the board models it: every 32-bit store to THR
// is a console byte (bits 0-7), 32-bit LSR loads read THRE, which may stay clear
// for a set number of reads after each store, and every other access to the page
// is recorded as it came.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "addresses.hpp"

namespace brevlon::board {

// Register offsets within the UART page, and LSR bits.
inline constexpr std::uint32_t UART_THR = 0x00u;
inline constexpr std::uint32_t UART_LSR = 0x14u;
inline constexpr std::uint32_t UART_LSR_THRE = 0x20u;
inline constexpr std::uint32_t UART_LSR_IDLE = 0x60u;  // THRE and TEMT: what an idle UART reads

// An access to the UART page other than a 32-bit THR store or a 32-bit LSR load.
struct UartAccess {
    std::uint32_t address = 0;
    unsigned size = 0;
    bool write = false;
    std::uint32_t value = 0;  // value stored, or value returned
    std::uint32_t pc = 0;     // pc as unicorn reports it during the access
};

struct UartState {
    std::vector<std::uint32_t> thr_words;     // every word stored to THR, in order
    std::string console;                      // bits 0-7 of each THR word
    std::vector<UartAccess> other;            // every other access to the UART page
    std::uint64_t lsr_reads = 0;              // 32-bit LSR loads
    std::uint64_t lsr_busy_reads = 0;         // of those, how many saw THRE clear
    std::uint64_t thr_stores_while_busy = 0;  // THR stores made while THRE was clear
};

class Uart {
public:
    // busy_reads: LSR reads with THRE clear after each THR store (and at reset when
    // busy_at_reset); echo: where console bytes are streamed as they come (or none);
    // pc: the core's pc, for the record of other accesses.
    Uart(unsigned busy_reads, bool busy_at_reset, std::FILE* echo, std::function<std::uint32_t()> pc);

    // An access at offset within the page: the value a load returns; a store.
    std::uint32_t read(std::uint32_t offset, unsigned size);
    void write(std::uint32_t offset, unsigned size, std::uint32_t value);

    const UartState& state() const { return state_; }

private:
    unsigned busy_reads_;
    std::FILE* echo_;
    std::function<std::uint32_t()> pc_;
    unsigned busy_reads_left_;  // LSR reads that still see THRE clear
    UartState state_;
};

}  // namespace brevlon::board
