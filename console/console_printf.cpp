// The variadic entry: hands lp_Print the format and the address of the first
// argument word.
#include <cstdarg>
#include <cstdint>

#include "console/console.h"
#include "console/console_internal.h"
#include "console/directive.h"

#if defined(BREVLON_CONSOLE_HOST)

// The host ABI passes variadic words in registers and 8-byte slots, so the words
// are gathered into an array first: one for each directive that consumes one,
// found by the directive grammar of lp_Print (flags, width and precision skipped).
namespace {

constexpr int HOST_ARGUMENT_WORDS_MAX = 64;

// The conversion characters of the directives in format that consume a word.
int consuming_conversions(const char* format, char* conversions) {
    int count = 0;
    for (const char* cursor = format; *cursor != '\0';) {
        if (*cursor++ != '%') continue;
        cursor = brevlon::console::parse_directive(cursor).conversion;
        const char conversion = *cursor;
        if (conversion == '\0') break;
        ++cursor;
        for (const char* c = "boOdDuUxXcs"; *c != '\0'; ++c) {
            if (*c == conversion && count < HOST_ARGUMENT_WORDS_MAX) conversions[count++] = conversion;
        }
    }
    return count;
}

}  // namespace

extern "C" void console_printf(const char* format, ...) {
    char conversions[HOST_ARGUMENT_WORDS_MAX];
    const int count = consuming_conversions(format, conversions);
    std::uint32_t words[HOST_ARGUMENT_WORDS_MAX + 1] = {};
    va_list arguments;
    va_start(arguments, format);
    for (int i = 0; i < count; ++i) {
        // A string's address must lie below 4 GiB to fit its word.
        words[i] =
            conversions[i] == 's'
                ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(va_arg(arguments, const char*)))
                : va_arg(arguments, std::uint32_t);
    }
    va_end(arguments);
    lp_Print(format, words);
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
