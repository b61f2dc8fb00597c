// brevlon-board's exit statuses, console on stdout and JSON summary.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Run {
    int status;
    std::string out;
};

Run run(const std::string& args) {
    // One output file per test: ctest runs the tests side by side.
    const std::string out = ::testing::TempDir() + "board_cli_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".out";
    const std::string cmd = std::string(BOARD_CLI) + " " + args + " >" + out + " 2>/dev/null";
    const int raw = std::system(cmd.c_str());
    std::ifstream in(out, std::ios::binary);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {std::istreambuf_iterator<char>(in), {}}};
}

std::string program(const std::string& name) { return std::string(BOARD_PROGRAMS) + "/" + name; }

TEST(Cli, ExitStatusNamesTheOutcome) {
    struct Case {
        const char* name;
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"kernel_entry", program("kernel.elf"), 0},
        {"spin", program("uart.elf"), 10},
        {"spin_in_the_loader_with_run_kernel", "--run-kernel " + program("uart.elf"), 10},
        {"kernel_entered_then_spin_with_run_kernel", "--run-kernel " + program("kernel.elf"), 0},
        {"loader_booted_kernel_spins", std::string("--run-kernel --check ") + BREVLON_LOADER_ELF, 0},
        {"entry_register", "--reg s1=0x12 --reg \\$30=7 " + program("kernel.elf"), 0},
        {"entry_register_a0_refused", "--reg a0=1 " + program("kernel.elf"), 2},
        {"entry_register_unknown", "--reg q9=1 " + program("kernel.elf"), 2},
        {"budget", "--budget 500 " + program("jump_home.elf"), 11},
        {"kernel_entry_at_link", "--at-link " + program("jump_home.elf"), 0},
        {"stop_address", "--stop-at 0x80060004 " + program("kernel.elf"), 13},
        {"load_error_flat_binary", program("kernel.bin"), 2},
        {"missing_file", program("no-such.elf"), 2},
        {"unknown_option", "--frobnicate " + program("kernel.elf"), 2},
        {"no_image", "--quiet", 2},
        {"check_failed", "--check-coherence " + program("selfmod.elf"), 15},
        {"check_map_without_symbols", "--check-map " + program("kernel.elf"), 2},
        {"checked_image_symbols_beside_it", std::string("--check ") + BREVLON_LOADER_ELF, 0},
        {"checked_image_symbols_given",
         std::string("--check-map --symbols ") + BREVLON_LOADER_LINK_ELF + " " + BREVLON_LOADER_ELF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.args).status, c.status) << c.args;
    }
}

TEST(Cli, ConsoleGoesToStdoutUnlessQuietAndJsonOnRequest) {
    EXPECT_EQ(run(program("uart.elf")).out, "Hi\n\xe9");
    EXPECT_EQ(run("--quiet " + program("uart.elf")).out, "");
    const std::string json = ::testing::TempDir() + "board_cli.json";
    EXPECT_EQ(run("--quiet --thre-busy 2 --json " + json + " " + program("uart.elf")).status, 10);
    std::ifstream in(json);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("\"outcome\":\"spin\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"console_bytes\":4"), std::string::npos) << text;
}

}  // namespace
