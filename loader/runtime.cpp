// The few library routines that the compiler may call even in freestanding code.
#include <cstddef>
#include <cstdint>

extern "C" {

// Copies upwards, so a destination starting inside the source range would read bytes already
// overwritten.
void* memcpy(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);
    while (count-- != 0) *to++ = *from++;
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);
    // With to one byte above from, an upward copy would repeat the first byte; going down from the
    // last byte reads each one before it is overwritten.
    if (to < from) {
        while (count-- != 0) *to++ = *from++;
    } else {
        while (count-- != 0) to[count] = from[count];
    }
    return destination;
}

// Only the low byte of value is stored: 0x1ff fills with 0xff.
void* memset(void* destination, int value, std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(destination);
    while (count-- != 0) *to++ = static_cast<std::uint8_t>(value);
    return destination;
}
}
