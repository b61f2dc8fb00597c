/*
 * Models the transmitter with one countdown: a 32-bit THR store reloads it, and each 32-bit LSR
 * load takes one off until THRE reads as set. With busy_reads at 2, a store is followed by two
 * loads of 0, then 0x60.
 */
#include "uart.hpp"

#include <utility>

namespace brevlon::board {

Uart::Uart(unsigned busy_reads, bool busy_at_reset, std::FILE* echo, std::function<std::uint32_t()> pc)
    : busy_reads_(busy_reads),
      echo_(echo),
      pc_(std::move(pc)),
      busy_reads_left_(busy_at_reset ? busy_reads : 0) {}

std::uint32_t Uart::read(std::uint32_t offset, unsigned size) {
    if (offset == UART_LSR && size == 4) {
        ++state_.lsr_reads;
        if (busy_reads_left_ > 0) {
            --busy_reads_left_;
            ++state_.lsr_busy_reads;
            return 0;
        }
        return UART_LSR_IDLE;
    }
    state_.other.push_back({UART_BASE + offset, size, false, 0, pc_()});
    return 0;
}

void Uart::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset != UART_THR || size != 4) {
        state_.other.push_back({UART_BASE + offset, size, true, value, pc_()});
        return;
    }
    // A store made too early is counted but still printed.
    if (busy_reads_left_ > 0) ++state_.thr_stores_while_busy;
    state_.thr_words.push_back(value);
    state_.console.push_back(char(value & 0xff));
    if (echo_) {
        std::fputc(int(value & 0xff), echo_);
        // Flushing each byte keeps output visible while the run continues.
        std::fflush(echo_);
    }
    busy_reads_left_ = busy_reads_;
}

}  // namespace brevlon::board
