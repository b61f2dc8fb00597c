// The main flow: banner, payload header, decoding, cache maintenance over the
// kernel and the jump into it with the boot monitor's arguments.
#include <cstdint>

#include "console/console.h"
#include "loader/cache.h"
#include "loader/decoder.h"
#include "loader/loader.h"
#include "loader/memory_map.h"
#include "loader/messages.h"

using namespace brevlon;

namespace {

constexpr std::uint32_t HEADER_PROPERTIES_BYTES = 5;  // properties byte and dictionary size
constexpr std::uint32_t HEADER_SIZE_BYTES = 4;        // low half of the unpacked size
constexpr std::uint32_t HEADER_SKIPPED_BYTES = 4;     // high half of the unpacked size
static_assert(HEADER_PROPERTIES_BYTES + HEADER_SIZE_BYTES + HEADER_SKIPPED_BYTES == LZMA_HEADER_BYTES);

std::uint32_t address_of(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

[[noreturn]] void spin_forever() {
    for (;;) asm volatile("");
}

// Load a0-a3, put the stack pointer back at its value at boot_kernel's entry
// and jump: the stack pointer is set in the jump's delay slot, so the frame is
// released with the jump itself.
[[noreturn]] inline void enter_kernel(std::uint32_t entry, const volatile std::uint32_t (&args)[4]) {
    register std::uint32_t a0 asm("$4") = args[0];
    register std::uint32_t a1 asm("$5") = args[1];
    register std::uint32_t a2 asm("$6") = args[2];
    register std::uint32_t a3 asm("$7") = args[3];
    const std::uint32_t initial_sp = address_of(STACK_TOP) - STACK_RESERVE;
    asm volatile(
        ".set push\n\t"
        ".set noreorder\n\t"
        "jr %4\n\t"
        " move $sp, %5\n\t"
        ".set pop"
        :
        : "r"(a0), "r"(a1), "r"(a2), "r"(a3), "r"(entry), "r"(initial_sp));
    __builtin_unreachable();
}

}  // namespace

extern "C" {

std::uint32_t stream_read_byte() {
    stream_remaining = stream_remaining - 1;
    const std::uint32_t byte = *reinterpret_cast<const std::uint8_t*>(stream_cursor);
    stream_cursor = stream_cursor + 1;
    return byte;
}

void flush_kernel_range(std::uint32_t start, std::uint32_t length) {
    constexpr std::uint32_t line_mask = ~(CACHE_LINE_SIZE - 1);
    std::uint32_t line = start & line_mask;
    const std::uint32_t last = (start + length - 1) & line_mask;
    for (;;) {
        cache::line_op<cache::HIT_WRITEBACK_INV_D>(line);
        cache::line_op<cache::HIT_INVALIDATE_I>(line);
        if (line == last) break;
        line += CACHE_LINE_SIZE;
    }
}

void system_halt() {
    console_printf(messages::halted);
    spin_forever();
}

void boot_kernel(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
    // Kept in this frame: the 16 bytes above the entry stack pointer belong to
    // no one here and are never written.
    volatile std::uint32_t monitor_args[4] = {a0, a1, a2, a3};

    console_printf(messages::banner);
    console_printf(messages::notice);
    kernel_load_addr = KERNEL_BASE.value;

    // The 13-byte LZMA-alone header, one byte at a time.
    stream_cursor = address_of(PAYLOAD_START);
    stream_remaining = address_of(PAYLOAD_END) - address_of(PAYLOAD_START);
    std::uint8_t properties[HEADER_PROPERTIES_BYTES];
    for (auto& byte : properties) byte = static_cast<std::uint8_t>(stream_read_byte());
    std::uint32_t size = 0;
    for (std::uint32_t i = 0; i < HEADER_SIZE_BYTES; ++i) size |= stream_read_byte() << (8 * i);
    kernel_size = size;
    for (std::uint32_t i = 0; i < HEADER_SKIPPED_BYTES; ++i) stream_read_byte();

    const std::uint32_t p = properties[0];
    if (p >= LZMA_PROPERTIES_LIMIT) {
        console_printf(messages::bad_properties);
        system_halt();
    }
    // The kernel must hold at least one byte and end at or below the running
    // image; outside that the decoder would overwrite the loader and the
    // flush would run over the whole address space.
    if (kernel_size == 0 || kernel_size > KERNEL_SIZE_MAX) {
        console_printf(messages::bad_size);
        system_halt();
    }
    decoder_state.pb = p / 45;
    decoder_state.lp = (p % 45) / 9;
    decoder_state.lc = p % 9;

    console_printf(messages::decompressing);
    decoder_state.probs = address_of(STACK_TOP);
    const DecodeOutcome outcome =
        decode_kernel(decoder_state, reinterpret_cast<const std::uint8_t*>(stream_cursor), stream_remaining,
                      KERNEL_BASE.as<std::uint8_t>(), kernel_size);
    if (outcome != DecodeOutcome::success) {
        console_printf(messages::failed);
        console_printf(messages::data_error);
        system_halt();
    }
    console_printf(messages::done);

    const std::uint32_t entry = kernel_load_addr;
    flush_kernel_range(entry, kernel_size);
    console_printf(messages::starting, entry);
    enter_kernel(entry, monitor_args);
}

}  // extern "C"
