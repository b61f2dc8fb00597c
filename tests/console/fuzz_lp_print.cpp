// libFuzzer target for the formatter: any format, any argument words. Every
// "%s" word points into one fuzzed, NUL-terminated region below 4 GiB, so all
// words are addresses inside it. Checked: no access outside the buffers
// (AddressSanitizer), every output call within the limits, the fatal message
// last when the message halts, and number fields exactly as long as promised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console_internal.h"
#include "console_cases.h"
#include "host_support.h"

namespace {

struct Call {
    std::int32_t count;
    std::string bytes;
};
std::vector<Call> calls;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" void console_write(void*, const char* text, std::int32_t count)
{
    calls.push_back({count, std::string(text, count < 0 ? 0 : count)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // format up to the first NUL; the rest is the string region and word offsets.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string format = input.substr(0, split);
    const std::string rest = split == std::string::npos ? "" : input.substr(split + 1);

    brevlon::console_host::reset_low_memory();
    const char* region = brevlon::console_host::low_copy(rest);
    const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region));
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < 300; ++i)
        words.push_back(base + (rest.empty() ? 0 : static_cast<std::uint8_t>(rest[i % rest.size()]) % (rest.size() + 1)));

    calls.clear();
    const bool halted = brevlon::console_host::halts([&] { lp_Print(format.c_str(), words.data()); });

    require(!calls.empty());
    for (std::size_t i = 0; i + 1 < calls.size(); ++i)
        require(calls[i].count >= 0 && calls[i].count <= 256);
    if (halted)
        require(calls.back().bytes == brevlon::console_cases::FATAL);
    else
        require(calls.back().bytes == brevlon::console_cases::MARKER);

    // format_number alone, into a buffer exactly as large as the field.
    if (size >= 12) {
        std::uint32_t magnitude = 0;
        for (int i = 0; i < 4; ++i)
            magnitude = magnitude << 8 | data[i];
        static constexpr std::uint32_t bases[] = {2, 8, 10, 16};
        const std::uint32_t number_base = bases[data[4] & 3];
        const std::int32_t width = static_cast<std::int8_t>(data[5]) * 2;  // -256 to 254
        std::string digits;
        std::uint32_t value = magnitude;
        do {
            digits += '0';
            value /= number_base;
        } while (value != 0);
        const std::int32_t text_length = static_cast<std::int32_t>(digits.size()) + (data[6] & 1);
        const std::int32_t expected = width > text_length ? width : text_length;
        std::vector<char> field(static_cast<std::size_t>(expected));
        const std::int32_t length = format_number(field.data(), magnitude, number_base, data[6] & 1, width,
                                                  data[7] & 1, static_cast<char>(data[8]), data[9] & 1);
        require(length == expected);
    }
    return 0;
}
