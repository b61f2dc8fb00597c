// brevlon-board's exit statuses, console on stdout and JSON summary.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scratch.h"
#include "tool.h"

namespace {

using brevlon::testing::fresh_dir;
using brevlon::testing::ToolRun;
using Args = std::vector<std::string>;

ToolRun run(Args args) {
    args.insert(args.begin(), BOARD_CLI);
    return brevlon::testing::run_tool(args);
}

std::string program(const std::string& name) { return std::string(BOARD_PROGRAMS) + "/" + name; }

std::string read_text(const std::string& path) {
    const auto bytes = brevlon::testing::read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// The members of the summary's object `name` (a flat object of numbers), by key.
std::map<std::string, std::string> json_object(const std::string& json, const std::string& name) {
    std::map<std::string, std::string> members;
    const std::string head = "\"" + name + "\":{";
    const auto begin = json.find(head);
    if (begin == std::string::npos) return members;
    const auto end = json.find('}', begin);
    std::size_t at = begin + head.size();
    while (at < end) {
        const auto colon = json.find(':', at);
        auto comma = json.find(',', colon);
        if (comma > end) comma = end;
        members[json.substr(at + 1, colon - at - 2)] = json.substr(colon + 1, comma - colon - 1);
        at = comma + 1;
    }
    return members;
}

// Each row: the exit status, and a part of stderr (the summary, or the one line
// of a refusal) when given.
TEST(Cli, ExitStatusNamesTheOutcome) {
    struct Case {
        const char* name;
        Args args;
        int status;
        const char* says = "";
    };
    const Case cases[] = {
        {"kernel_entry", {program("kernel.elf")}, 0},
        {"spin", {program("uart.elf")}, 10},
        {"spin_in_the_loader_with_run_kernel", {"--run-kernel", program("uart.elf")}, 10},
        {"kernel_entered_then_spin_with_run_kernel", {"--run-kernel", program("kernel.elf")}, 0},
        {"loader_booted_kernel_spins", {"--run-kernel", "--check", BREVLON_LOADER_ELF}, 0},
        {"entry_register", {"--reg", "s1=0x12", "--reg", "$30=7", program("kernel.elf")}, 0},
        {"entry_register_a0_refused", {"--reg", "a0=1", program("kernel.elf")}, 2},
        {"entry_register_unknown", {"--reg", "q9=1", program("kernel.elf")}, 2},
        {"budget", {"--budget", "500", program("jump_home.elf")}, 11},
        {"kernel_entry_at_link", {"--at-link", program("jump_home.elf")}, 0},
        {"stop_address", {"--stop-at", "0x80060004", program("kernel.elf")}, 13},
        {"load_error_flat_binary", {program("kernel.bin")}, 2},
        {"missing_file", {program("no-such.elf")}, 2, "no-such.elf: cannot open"},
        {"folder_as_image", {BOARD_PROGRAMS}, 2, "programs: is a folder"},
        {"second_image", {program("kernel.elf"), program("uart.elf")}, 2, "uart.elf: one image is taken"},
        {"unknown_option", {"--frobnicate", program("kernel.elf")}, 2},
        {"no_image", {"--quiet"}, 2},
        {"check_failed", {"--check-coherence", program("selfmod.elf")}, 15},
        {"check_map_without_symbols", {"--check-map", program("kernel.elf")}, 2},
        {"checked_image_symbols_beside_it", {"--check", BREVLON_LOADER_ELF}, 0},
        {"checked_image_symbols_given",
         {"--check-map", "--symbols", BREVLON_LOADER_LINK_ELF, BREVLON_LOADER_ELF},
         0},
        {"symbols_without_check_map", {"--symbols", BREVLON_LOADER_LINK_ELF, BREVLON_LOADER_ELF}, 2, "--symbols:"},
        // Entry state, seen in the summary at the kernel's entry or at a stop.
        {"a0", {"--a0", "0xa0000001", program("kernel.elf")}, 0, "a0   0xa0000001"},
        {"a1", {"--a1", "0xa1000002", program("kernel.elf")}, 0, "a1   0xa1000002"},
        {"a2", {"--a2", "0xa2000003", program("kernel.elf")}, 0, "a2   0xa2000003"},
        {"a3", {"--a3", "0xa3000004", program("kernel.elf")}, 0, "a3   0xa3000004"},
        {"status", {"--status", "0x1040ff01", program("kernel.elf")}, 0, "status 0x1040ff01"},
        // bench_loop's first load, of 0x80100000, into t0; cp0's read of Config into t0.
        {"fill_byte", {"--fill-byte", "0xa5", "--stop-at", "0x80060010", program("bench_loop.elf")}, 13,
         "t0   0xa5a5a5a5"},
        {"fill_random", {"--fill-random", "7", "--stop-at", "0x80060010", program("bench_loop.elf")}, 13,
         "t0   0x66cbb97a"},
        {"config_k0", {"--config-k0", "3", "--stop-at", "0x8006002c", program("cp0.elf")}, 13,
         "t0   0x80008483"},
        // Values that do not fit what they set.
        {"budget_negative", {"--budget", "-1", program("kernel.elf")}, 2, "--budget: -1: must not be negative"},
        {"budget_above_64_bits", {"--budget", "99999999999999999999999", program("kernel.elf")}, 2,
         "--budget: 99999999999999999999999: above"},
        {"not_a_number", {"--budget", "12x", program("kernel.elf")}, 2, "--budget: 12x: not a number"},
        {"ram_size_above_32_bits", {"--ram-size", "0x104000000", program("kernel.elf")}, 2,
         "--ram-size: 0x104000000: above"},
        {"ram_size_below_the_boards_code", {"--ram-size", "4096", program("kernel.elf")}, 2, "RAM size 4096"},
        {"a0_above_32_bits", {"--a0", "0x1deadbeef", program("kernel.elf")}, 2, "--a0: 0x1deadbeef: above"},
        {"reg_above_32_bits", {"--reg", "s0=0x100000000", program("kernel.elf")}, 2,
         "--reg s0: 0x100000000: above"},
        {"fill_byte_above_255", {"--fill-byte", "300", program("kernel.elf")}, 2, "--fill-byte: 300: above"},
        {"config_k0_above_7", {"--config-k0", "9", program("kernel.elf")}, 2, "--config-k0: 9: above"},
        {"stop_at_above_32_bits", {"--stop-at", "0x180060000", program("kernel.elf")}, 2,
         "--stop-at: 0x180060000: above"},
        {"stop_at_not_a_word", {"--stop-at", "0x80060002", program("kernel.elf")}, 2, "not a multiple of 4"},
        {"thre_busy_negative", {"--thre-busy", "-1", program("uart.elf")}, 2, "--thre-busy: -1: must not be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.text();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.text();
        if (c.status == 2) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line on stderr: " << r.err;
        }
    }
}

TEST(Cli, ConsoleGoesToStdoutUnlessQuietAndJsonOnRequest) {
    EXPECT_EQ(run({program("uart.elf")}).out, "Hi\n\xe9");
    EXPECT_EQ(run({"--quiet", program("uart.elf")}).out, "");
    const std::string json = (fresh_dir("json") / "summary.json").string();
    EXPECT_EQ(run({"--quiet", "--thre-busy", "2", "--json", json, program("uart.elf")}).status, 10);
    const std::string text = read_text(json);
    EXPECT_NE(text.find("\"outcome\":\"spin\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"console_bytes\":4"), std::string::npos) << text;
}

// The boot monitor's s0-s7, fp, gp, k0 and k1, given by --reg, reach the kernel
// through the loader on both paths; the summary's registers are at the kernel's entry.
TEST(Cli, EntryRegistersReachTheKernelThroughTheLoader) {
    struct Register {
        const char* name;
        const char* given;
        const char* decimal;  // as the summary writes it
    };
    const Register registers[] = {
        {"s0", "0x80a5c3e1", "2158347233"},
        {"gp", "0x12345678", "305419896"},
        {"fp", "2147418113", "2147418113"},
    };
    const std::string json = (fresh_dir("registers") / "summary.json").string();
    for (const Args& path : {Args{}, Args{"--at-link"}}) {
        SCOPED_TRACE(path.empty() ? "entered at KERNEL_BASE" : "entered at LINK_BASE");
        Args args = path;
        for (const auto& r : registers)
            args.insert(args.end(), {"--reg", std::string(r.name) + "=" + r.given});
        args.insert(args.end(), {"--quiet", "--json", json, BREVLON_LOADER_ELF});
        const ToolRun boot = run(args);
        ASSERT_EQ(boot.status, 0) << boot.text();
        const std::string text = read_text(json);
        auto at_entry = json_object(text, "registers");
        EXPECT_EQ(at_entry["pc"], "2147876864") << "not stopped at the kernel's entry, 0x80060000\n" << text;
        for (const auto& r : registers)
            EXPECT_EQ(at_entry[r.name], r.decimal) << r.name << " (given " << r.given << ") in\n" << text;
    }
}

}  // namespace
