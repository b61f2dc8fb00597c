// The variadic entry: hands lp_Print the format and the address of the first
// argument word.
#include <cstdarg>
#include <cstdint>

#include "console/console.h"
#include "console/console_internal.h"
#include "console/directive.h"

#if defined(BREVLON_CONSOLE_HOST)

#include <string>
#include <string_view>
#include <vector>

// The host ABI passes variadic words in registers and 8-byte slots, so the words
// are gathered into an array first: one for each directive that consumes one,
// found by the directive grammar of lp_Print (flags, width and precision
// skipped). The host has a heap, so any number of words is gathered.
namespace {

// The conversion characters of the directives in format that consume a word.
std::string consuming_conversions(const char* format) {
    std::string conversions;
    for (const char* cursor = format; *cursor != '\0';) {
        if (*cursor++ != '%') continue;
        cursor = brevlon::console::parse_directive(cursor).conversion;
        const char conversion = *cursor;
        if (conversion == '\0') break;
        ++cursor;
        if (std::string_view("boOdDuUxXcs").find(conversion) != std::string_view::npos)
            conversions.push_back(conversion);
    }
    return conversions;
}

}  // namespace

extern "C" void console_printf(const char* format, ...) {
    const std::string conversions = consuming_conversions(format);
    // One spare word, so that the array is never empty.
    std::vector<std::uint32_t> words(conversions.size() + 1);
    va_list arguments;
    va_start(arguments, format);
    for (std::size_t i = 0; i < conversions.size(); ++i) {
        // A string's address must lie below 4 GiB to fit its word.
        words[i] =
            conversions[i] == 's'
                ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(va_arg(arguments, const char*)))
                : va_arg(arguments, std::uint32_t);
    }
    va_end(arguments);
    lp_Print(format, words.data());
}

#else

// o32: the callee spills a1-a3 into the caller's argument area, right below the
// words passed on the stack, so all argument words lie consecutively and
// va_list is a pointer to the first of them.
extern "C" void console_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    lp_Print(format, reinterpret_cast<const std::uint32_t*>(arguments));
    va_end(arguments);
}

#endif
