// brevlon-board's exit statuses, console on stdout and JSON summary.
#include <gtest/gtest.h>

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

TEST(Cli, ExitStatusNamesTheOutcome) {
    struct Case {
        const char* name;
        Args args;
        int status;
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
        {"missing_file", {program("no-such.elf")}, 2},
        {"unknown_option", {"--frobnicate", program("kernel.elf")}, 2},
        {"no_image", {"--quiet"}, 2},
        {"check_failed", {"--check-coherence", program("selfmod.elf")}, 15},
        {"check_map_without_symbols", {"--check-map", program("kernel.elf")}, 2},
        {"checked_image_symbols_beside_it", {"--check", BREVLON_LOADER_ELF}, 0},
        {"checked_image_symbols_given",
         {"--check-map", "--symbols", BREVLON_LOADER_LINK_ELF, BREVLON_LOADER_ELF},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.text();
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

}  // namespace
