// Polled transmission on the UART, and the counted write that the formatter
// sends every run and field of a message through.
#include <cstdint>

#include "console/console_internal.h"
#include "console/uart.h"

namespace {

using namespace brevlon::uart;

constexpr std::int32_t LINE_FEED = 0x0a;
constexpr std::int32_t CARRIAGE_RETURN = 0x0d;

void wait_until_holding_register_empty() {
    while ((read32(UART_LSR) & UART_LSR_THRE) == 0) {
    }
}

}  // namespace

extern "C" void console_put_char(std::int32_t character) {
    wait_until_holding_register_empty();
    // The whole word goes to THR: the UART takes bits 0-7 and ignores the rest.
    write32(UART_THR, static_cast<std::uint32_t>(character));
    wait_until_holding_register_empty();
}

extern "C" void console_write(void* /*context*/, const char* text, std::int32_t count) {
    // The end-of-message marker (and anything of its shape) sends nothing.
    if (count == 1 && text[0] == '\0') return;
    for (std::int32_t i = 0; i < count; ++i) {
        // Bytes are signed: 0x80-0xff widen to words with bits 8-31 set.
        const std::int32_t character = static_cast<std::int8_t>(text[i]);
        console_put_char(character);
        if (character == LINE_FEED) console_put_char(CARRIAGE_RETURN);
    }
}
