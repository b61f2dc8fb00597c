// The demo kernel's one line on the UART, with its four argument words:
// "Demo kernel: a0=xxxxxxxx a1=xxxxxxxx a2=xxxxxxxx a3=xxxxxxxx\n", a carriage
// return sent after the line feed. Its own UART writer: it uses nothing of the loader.
#include <cstdint>

namespace {

constexpr std::uintptr_t UART_BASE = 0xb8020000;  // the SoC's UART, uncached
constexpr std::uintptr_t UART_THR = 0x00;         // transmit holding register
constexpr std::uintptr_t UART_LSR = 0x14;         // line status register
constexpr std::uint32_t LSR_THRE = 0x20;          // transmit holding register empty

volatile std::uint32_t& uart(std::uintptr_t offset) {
    return *reinterpret_cast<volatile std::uint32_t*>(UART_BASE + offset);
}

void put_char(char c) {
    while ((uart(UART_LSR) & LSR_THRE) == 0) {
    }
    uart(UART_THR) = static_cast<std::uint8_t>(c);
}

void put_text(const char* text) {
    for (; *text != '\0'; ++text) {
        put_char(*text);
        if (*text == '\n') put_char('\r');
    }
}

void put_hex(std::uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789abcdef"[(value >> shift) & 0xf]);
}

}  // namespace

extern "C" void demo_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
    const std::uint32_t args[] = {a0, a1, a2, a3};
    put_text("Demo kernel:");
    for (unsigned i = 0; i < 4; ++i) {
        put_text(" a");
        put_char(static_cast<char>('0' + i));
        put_char('=');
        put_hex(args[i]);
    }
    put_text("\n");
}
