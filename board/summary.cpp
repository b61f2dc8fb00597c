/*
 * Renders a finished run in two forms from the same Summary, and maps its outcome to the program's
 * exit status. The text form prints addresses and registers in hex, while the JSON form writes
 * them as decimal numbers, since JSON has no hex. Both take outcome names from to_string(), so
 * renaming one changes what programs reading the JSON see.
 */
#include "summary.hpp"

#include <cstdio>
#include <sstream>

#include "addresses.hpp"
#include "mips.hpp"

namespace brevlon::board {
namespace {

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // The bytes must be unsigned: where char is signed, 0xe9 would be negative and would print as
    // ffffffe9 instead of 00e9.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c < 0x20 || c >= 0x7f) {
            // An escape takes six characters and the closing NUL, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += char(c);
    }
    return out + "\"";
}

}  // namespace

const char* to_string(Outcome o) {
    switch (o) {
        case Outcome::none: return "none";
        case Outcome::kernel_entry: return "kernel_entry";
        case Outcome::spin: return "spin";
        case Outcome::budget: return "budget";
        case Outcome::fault: return "fault";
        case Outcome::stop_address: return "stop_address";
        case Outcome::returned: return "returned";
        case Outcome::check_failed: return "check_failed";
    }
    // Reached only by a value outside the enumeration. With no default label in the switch,
    // compilers can warn when a new outcome is not handled.
    return "?";
}

int exit_status(Outcome o) {
    switch (o) {
        case Outcome::kernel_entry: return 0;
        case Outcome::spin: return 10;
        case Outcome::budget: return 11;
        case Outcome::fault: return 12;
        case Outcome::stop_address: return 13;
        case Outcome::returned: return 14;
        case Outcome::check_failed: return 15;
        // A run that never started shares status 2 with usage and load errors.
        case Outcome::none: break;
    }
    return 2;
}

// A spin before the kernel was entered keeps its status 10 even with run_kernel, because
// kernel_entered_after is then empty.
int exit_status(const Summary& s, bool run_kernel) {
    if (run_kernel && s.outcome == Outcome::spin && s.kernel_entered_after) return 0;
    return exit_status(s.outcome);
}

std::string Summary::text() const {
    std::ostringstream o;
    o << "outcome: " << to_string(outcome) << "\n";
    // Tests the optional, not the count, so an entry after 0 instructions would still be reported.
    if (kernel_entered_after)
        o << "kernel: entered at " << hex32(KERNEL_BASE) << " after " << *kernel_entered_after
          << " instructions; the run stopped at pc " << hex32(regs.pc) << " (" << to_string(outcome) << ")\n";
    if (outcome == Outcome::fault) o << "fault: " << fault.message << "\n";
    if (violation) o << "violation: " << violation->text() << "\n";
    o << "instructions: " << instructions << "\n";
    o << "cp0 writes: " << cp0_writes << "\n";
    o << "cache ops:";
    if (cache_ops.empty()) o << " none";
    // The map is ordered by operation code, so equal runs list their operations in the same order.
    for (const auto& [op, n] : cache_ops) {
        char buf[32];
        // Operation 0x15 seen 128 times prints as " 0x15 x 128".
        std::snprintf(buf, sizeof buf, " 0x%02x x %zu", op, n);
        o << buf;
    }
    o << "\nsyncs: " << syncs << ", ehbs: " << ehbs << "\n";
    o << "console bytes: " << console_bytes << "\n";
    o << "pc " << hex32(regs.pc) << "  hi " << hex32(regs.hi) << "  lo " << hex32(regs.lo) << "  status "
      << hex32(cp0_status) << "\n";
    for (int i = 0; i < 32; ++i) {
        char buf[32];
        // Four registers go on a row: i = 3, 7 and so on up to 31 end the line, so the UART
        // section starts on a fresh one.
        std::snprintf(buf, sizeof buf, "%-4s %s%s", mips::GPR_NAMES[i],
                      hex32(regs.gpr[std::size_t(i)]).c_str(), i % 4 == 3 ? "\n" : "  ");
        o << buf;
    }
    o << "uart other accesses: " << uart_other.size() << "\n";
    for (const auto& a : uart_other)
        o << "  " << (a.write ? "write " : "read  ") << hex32(a.address) << " size " << a.size << " value "
          << hex32(a.value) << " pc " << hex32(a.pc) << "\n";
    return o.str();
}

// Writes one object on one line. The kernel entry, fault and violation keys are present in every
// run, with null when there is nothing to tell, so a reader needn't test for missing keys.
std::string Summary::json() const {
    std::ostringstream o;
    o << "{\"outcome\":\"" << to_string(outcome) << "\",\"instructions\":" << instructions
      << ",\"cp0_writes\":" << cp0_writes << ",\"cache_ops\":{";
    bool first = true;
    for (const auto& [op, n] : cache_ops) {
        // JSON keys must be strings, and the operation code is written in decimal: 0x15 appears as
        // "21".
        o << (first ? "" : ",") << "\"" << op << "\":" << n;
        first = false;
    }
    o << "},\"kernel_entered_after\":";
    if (kernel_entered_after)
        o << *kernel_entered_after;
    else
        o << "null";
    o << ",\"syncs\":" << syncs << ",\"ehbs\":" << ehbs << ",\"console_bytes\":" << console_bytes;
    o << ",\"cp0_status\":" << cp0_status;
    o << ",\"registers\":{\"pc\":" << regs.pc << ",\"hi\":" << regs.hi << ",\"lo\":" << regs.lo;
    for (int i = 0; i < 32; ++i) o << ",\"" << mips::GPR_NAMES[i] << "\":" << regs.gpr[std::size_t(i)];
    o << "},\"uart_other\":[";
    for (std::size_t i = 0; i < uart_other.size(); ++i) {
        const auto& a = uart_other[i];
        o << (i ? "," : "") << "{\"address\":" << a.address << ",\"size\":" << a.size
          << ",\"write\":" << (a.write ? "true" : "false") << ",\"value\":" << a.value << ",\"pc\":" << a.pc
          << "}";
    }
    // Free text goes through json_string(), as a quote or backslash in it would otherwise break
    // the object.
    o << "],\"fault\":" << (outcome == Outcome::fault ? json_string(fault.message) : "null");
    o << ",\"violation\":";
    if (violation) {
        const Violation& v = *violation;
        o << "{\"kind\":\"" << (v.kind == CheckKind::store ? "store" : "coherence") << "\",\"phase\":\""
          << to_string(v.phase) << "\",\"address\":" << v.address << ",\"size\":" << v.size
          << ",\"pc\":" << v.pc << ",\"line\":\"" << to_string(v.line)
          << "\",\"text\":" << json_string(v.text()) << "}";
    } else {
        o << "null";
    }
    o << "}\n";
    return o.str();
}

}  // namespace brevlon::board
