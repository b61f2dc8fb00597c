// libFuzzer target for the formatter with the console's own transmit path
// beneath it. Input: the format up to the first NUL, then the bytes of the
// argument words (little-endian, repeated as needed).
//
// Each run is checked against a model of the formatter's rules: the exact
// sequence of output calls (text and count), the 256-byte limit on every run
// and field, the marker as the last call of a message that ends, the fatal
// message as the last call of one that stops. Beneath that, every call must
// reach the UART as its bytes with a carriage return behind each line feed,
// with the status register polled around each store. AddressSanitizer watches
// the work buffer, the format and the argument words; "%s" strings end right
// before a guard page.
#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_internal.h"
#include "console/uart.h"

// The console's real console_write, renamed when serial.cpp is compiled for
// this target, so that the formatter's calls pass through the recorder below.
extern "C" void brevlon_fuzz_serial_write(void* context, const char* text, std::int32_t count);

namespace {

constexpr std::int32_t LIMIT = 256;
constexpr std::string_view FATAL_MESSAGE = "fatal error in lp_Print!";

std::string printable(std::string_view bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        }
    }
    return text;
}

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_lp_print: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// ---- "%s" strings: each in its own pages below 4 GiB (a word holds the
// address), its NUL the last byte before an inaccessible page.

constexpr std::size_t PAGE = 4096;
constexpr std::size_t SLOT_DATA = 2 * PAGE;

struct LowString {
    char* slot = nullptr;  // SLOT_DATA bytes, then a guard page
    const char* text = nullptr;
    std::size_t length = 0;

    void set(std::string_view content) {
        length = content.size() < SLOT_DATA - 1 ? content.size() : SLOT_DATA - 1;
        char* start = slot + SLOT_DATA - 1 - length;
        std::memcpy(start, content.data(), length);
        start[length] = '\0';
        text = start;
    }
    std::uint32_t word() const { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(text)); }
};

char* map_low_slot() {
    void* area = mmap(nullptr, SLOT_DATA + PAGE, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (area == MAP_FAILED || reinterpret_cast<std::uintptr_t>(area) + SLOT_DATA + PAGE > 0x100000000u)
        fail("no memory below 4 GiB for the string arguments");
    char* slot = static_cast<char*>(area);
    if (mprotect(slot + SLOT_DATA, PAGE, PROT_NONE) != 0) fail("cannot protect a guard page");
    return slot;
}

// Fixed strings around the limit, with line feeds and high bytes; the last
// one is set from each input.
std::vector<LowString>& strings() {
    static std::vector<LowString> table = [] {
        const std::string fixed[] = {
            "",
            "A",
            "hello",
            "ab\ncd\n",
            "\x80\xe9\xff",
            "\r\n\r",
            std::string(255, 'x'),
            std::string(256, 'y'),
            std::string(257, 'z'),
            std::string(300, 'w'),
        };
        std::vector<LowString> made;
        for (const auto& content : fixed) {
            LowString entry{map_low_slot()};
            entry.set(content);
            made.push_back(entry);
        }
        made.push_back(LowString{map_low_slot()});
        return made;
    }();
    return table;
}

// ---- The model of the formatter.

struct Call {
    std::int32_t count;
    std::string bytes;
    bool operator==(const Call&) const = default;
};

struct Argument {
    std::uint32_t word;
    const LowString* text;  // for "s"
};

struct Directive {
    bool left;
    char pad;
    std::int32_t width;
    char conversion;   // NUL: cut off by the end of the format
    std::size_t next;  // position behind the conversion (at the NUL when cut off)
};

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// pos: the byte behind the "%".
Directive parse(const char* f, std::size_t pos) {
    if (f[pos] == 'l') ++pos;
    const bool left = f[pos] == '-';
    if (left) ++pos;
    const char pad = f[pos] == '0' ? '0' : ' ';
    if (pad == '0') ++pos;
    std::uint32_t digits = 0;  // 32-bit, wrapping
    while (is_digit(f[pos])) digits = digits * 10 + static_cast<std::uint32_t>(f[pos++] - '0');
    if (f[pos] == '.') {
        ++pos;
        while (is_digit(f[pos])) ++pos;
    }
    const char conversion = f[pos];
    return {left, pad, static_cast<std::int32_t>(digits), conversion, conversion == '\0' ? pos : pos + 1};
}

bool takes_word(char conversion) {
    return conversion != '\0' && std::string_view("boOdDuUxXcs").find(conversion) != std::string_view::npos;
}

// The conversions of the directives that take a word, in order.
std::string consuming_conversions(const std::string& format) {
    std::string found;
    const char* f = format.c_str();
    for (std::size_t pos = 0; f[pos] != '\0';) {
        if (f[pos++] != '%') continue;
        const Directive d = parse(f, pos);
        if (takes_word(d.conversion)) found += d.conversion;
        pos = d.next;
    }
    return found;
}

std::string number_field(std::uint32_t word, char conversion, const Directive& d) {
    std::uint32_t base = 10;
    bool negative = false;
    const char* letters = "0123456789abcdef";
    switch (conversion) {
        case 'b': base = 2; break;
        case 'o':
        case 'O': base = 8; break;
        case 'd':
        case 'D': negative = static_cast<std::int32_t>(word) < 0; break;
        case 'x': base = 16; break;
        case 'X':
            base = 16;
            letters = "0123456789ABCDEF";
            break;
        default: break;
    }
    std::uint32_t magnitude = negative ? 0u - word : word;
    std::string digits;
    do {
        digits.insert(digits.begin(), letters[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    const std::string text = (negative ? "-" : "") + digits;
    const auto text_length = static_cast<std::int32_t>(text.size());
    const std::size_t pad_count = d.width > text_length ? static_cast<std::size_t>(d.width - text_length) : 0;
    if (d.left) return text + std::string(pad_count, ' ');
    if (negative && d.pad == '0') return "-" + std::string(pad_count, '0') + digits;
    return std::string(pad_count, d.pad) + text;
}

std::string place(std::string_view text, std::int32_t length, bool left) {
    const std::string blanks(static_cast<std::size_t>(length) - text.size(), ' ');
    return left ? std::string(text) + blanks : blanks + std::string(text);
}

struct Expected {
    std::vector<Call> calls;
    bool fatal = false;
    // A "c" directive with a wrapped, negative width: what it and everything
    // after it sends is the implementation's choice; calls before it are exact.
    bool open = false;
};

Expected expected_calls(const std::string& format, const std::vector<Argument>& args) {
    Expected out;
    std::size_t next_arg = 0;
    const char* f = format.c_str();
    for (std::size_t pos = 0;;) {
        const std::size_t start = pos;
        while (f[pos] != '\0' && f[pos] != '%') ++pos;
        const auto run_length = static_cast<std::int32_t>(pos - start);
        if (pos - start > static_cast<std::size_t>(LIMIT)) break;
        out.calls.push_back({run_length, format.substr(start, pos - start)});
        if (f[pos] == '\0') {
            out.calls.push_back({1, std::string(1, '\0')});
            return out;
        }
        const Directive d = parse(f, pos + 1);
        pos = d.next;
        if (d.conversion == '\0') continue;
        if (!takes_word(d.conversion)) {
            out.calls.push_back({1, std::string(1, d.conversion)});
            continue;
        }
        const Argument& arg = args[next_arg++];
        if (d.conversion == 'c') {
            if (d.width < 0) {
                out.open = true;
                return out;
            }
            const std::int32_t length = d.width == 0 ? 1 : d.width;
            if (length > LIMIT) break;
            out.calls.push_back({length, place(std::string(1, static_cast<char>(arg.word)), length, d.left)});
        } else if (d.conversion == 's') {
            const auto n = static_cast<std::int32_t>(arg.text->length);
            const std::int32_t length = d.width > n ? d.width : n;
            if (length > LIMIT) break;
            out.calls.push_back({length, place({arg.text->text, arg.text->length}, length, d.left)});
        } else {
            if (d.width > LIMIT) break;
            const std::string field = number_field(arg.word, d.conversion, d);
            out.calls.push_back({static_cast<std::int32_t>(field.size()), field});
        }
    }
    out.calls.push_back({static_cast<std::int32_t>(FATAL_MESSAGE.size()), std::string(FATAL_MESSAGE)});
    out.fatal = true;
    return out;
}

// ---- The recording output routine and the UART beneath it.

struct UartAccess {
    bool store;
    std::uint32_t offset;
    std::uint32_t value;
};

struct Run {
    std::vector<Call> calls;
    std::vector<UartAccess> uart;  // accesses of the current call
    bool in_call = false;
    std::uint64_t stores = 0;
    std::uint64_t store_limit = 0;
    std::uint64_t reads = 0;
    std::jmp_buf* halt_target = nullptr;
    std::string format;  // for messages
};
Run run;

std::string describe(const std::vector<Call>& calls) {
    std::string text;
    for (const auto& call : calls)
        text += "  (" + std::to_string(call.count) + ") \"" + printable(call.bytes) + "\"\n";
    return text;
}

[[noreturn]] void fail_run(const char* what, const std::string& detail = {}) {
    fail(what, "format: \"" + printable(run.format) + "\"\ncalls so far:\n" + describe(run.calls) + detail);
}

// What the line must carry for one call: each byte as a sign-extended word, a
// carriage return after each line feed; nothing for the marker's shape.
std::vector<std::uint32_t> line_words(const char* text, std::int32_t count) {
    std::vector<std::uint32_t> words;
    if (count == 1 && text[0] == '\0') return words;
    for (std::int32_t i = 0; i < count; ++i) {
        words.push_back(
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(text[i]))));
        if (text[i] == '\n') words.push_back(0x0d);
    }
    return words;
}

// The status register is polled before and after every store: before each
// store the last access read THRE set, and the call ends with such a read.
void check_uart(const char* text, std::int32_t count) {
    const std::vector<std::uint32_t> want = line_words(text, count);
    std::vector<std::uint32_t> got;
    int ready_reads = 0;  // THRE-set reads since the last store
    bool first_store = true;
    for (const auto& access : run.uart) {
        if (!access.store) {
            if (access.offset != brevlon::uart::UART_LSR)
                fail_run("UART load from a register other than LSR");
            ready_reads += (access.value & brevlon::uart::UART_LSR_THRE) != 0;
            continue;
        }
        if (access.offset != brevlon::uart::UART_THR) fail_run("UART store to a register other than THR");
        if (ready_reads < (first_store ? 1 : 2))
            fail_run("THR stored without polling LSR before and after each character");
        first_store = false;
        ready_reads = 0;
        got.push_back(access.value);
    }
    if (!got.empty() && ready_reads < 1)
        fail_run("the call returned before the UART took its last character");
    if (got.empty() && !run.uart.empty()) fail_run("a call that sends nothing touched the UART");
    if (got != want) {
        std::string detail = "call (" + std::to_string(count) + ") \"" +
                             printable({text, static_cast<std::size_t>(count > 0 ? count : 0)}) +
                             "\"\nline words:";
        for (auto w : got) detail += " " + std::to_string(w);
        detail += "\nwanted:";
        for (auto w : want) detail += " " + std::to_string(w);
        fail_run("the UART did not receive the call's bytes", detail + "\n");
    }
}

}  // namespace

namespace brevlon::uart {

std::uint32_t read32(std::uint32_t offset) {
    if (!run.in_call) fail_run("UART read outside an output call");
    // Now and then the holding register is busy, so the polling loops spin.
    const std::uint32_t value = run.reads++ % 5 == 1 ? 0x00 : 0x60;
    run.uart.push_back({false, offset, value});
    return value;
}

void write32(std::uint32_t offset, std::uint32_t value) {
    if (!run.in_call) fail_run("UART store outside an output call");
    if (++run.stores > run.store_limit) fail_run("more THR stores than any message of this format can make");
    run.uart.push_back({true, offset, value});
}

}  // namespace brevlon::uart

namespace brevlon::console {

[[noreturn]] void halt() {
    if (run.halt_target == nullptr) fail_run("halt outside a message");
    std::longjmp(*run.halt_target, 1);
}

}  // namespace brevlon::console

extern "C" void console_write(void* context, const char* text, std::int32_t count) {
    if (context != nullptr) fail_run("output call with a context other than null");
    if (count < 0 || count > LIMIT)
        fail_run("output call beyond 0 to 256 bytes", "count " + std::to_string(count) + "\n");
    run.calls.push_back({count, std::string(text, static_cast<std::size_t>(count))});
    run.uart.clear();
    run.in_call = true;
    brevlon_fuzz_serial_write(context, text, count);
    run.in_call = false;
    check_uart(text, count);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string format(input.substr(0, split));
    const std::string_view word_bytes = split == std::string_view::npos ? "" : input.substr(split + 1);

    std::vector<LowString>& table = strings();
    table.back().set(word_bytes.substr(0, word_bytes.find('\0')));

    // One word per consuming directive, exactly: ASan reports a walk past them.
    const std::string conversions = consuming_conversions(format);
    std::vector<Argument> args;
    const auto words = std::make_unique<std::uint32_t[]>(conversions.size());
    for (std::size_t i = 0; i < conversions.size(); ++i) {
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < 4 && !word_bytes.empty(); ++b)
            word |= static_cast<std::uint32_t>(
                        static_cast<std::uint8_t>(word_bytes[(i * 4 + b) % word_bytes.size()]))
                    << (8 * b);
        const LowString* text = nullptr;
        if (conversions[i] == 's') {
            text = &table[word % table.size()];
            word = text->word();
        }
        args.push_back({word, text});
        words[i] = word;
    }

    // The format in a block of its exact size.
    const auto format_copy = std::make_unique<char[]>(format.size() + 1);
    std::memcpy(format_copy.get(), format.c_str(), format.size() + 1);

    run.calls.clear();
    run.format = format;
    run.stores = 0;
    run.reads = 0;
    // Every call holds at most 256 bytes, each at most two words on the line.
    run.store_limit = 2 * static_cast<std::uint64_t>(LIMIT) * (format.size() + 2);
    std::jmp_buf here;
    bool halted = false;
    if (setjmp(here) == 0) {
        run.halt_target = &here;
        lp_Print(format_copy.get(), words.get());
    } else {
        halted = true;
    }
    run.halt_target = nullptr;

    // The general rules, then the model.
    if (run.calls.empty()) fail_run("no output call");
    const Call fatal_call{static_cast<std::int32_t>(FATAL_MESSAGE.size()), std::string(FATAL_MESSAGE)};
    const Call marker_call{1, std::string(1, '\0')};
    if (halted && !(run.calls.back() == fatal_call))
        fail_run("halted without the fatal message as its last call");
    if (!halted && !(run.calls.back() == marker_call))
        fail_run("returned without the end-of-message marker as its last call");

    const Expected want = expected_calls(format, args);
    const std::string both = "expected calls:\n" + describe(want.calls);
    if (want.open) {
        if (run.calls.size() < want.calls.size() ||
            !std::equal(want.calls.begin(), want.calls.end(), run.calls.begin()))
            fail_run("output calls differ from the formatter's rules", both);
    } else {
        if (run.calls != want.calls) fail_run("output calls differ from the formatter's rules", both);
        if (halted != want.fatal)
            fail_run(halted ? "halted where the message must end" : "returned where the message must halt",
                     both);
    }
    return 0;
}
