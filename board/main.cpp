// brevlon-board: boot an ELF container on the emulated board.
#include "board.hpp"
#include "number.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace brevlon::board;

// Defaults, ranges and exit statuses are repeated here by hand, so a change to an option below or
// to exit_status() needs the matching edit in this text.
constexpr const char* HELP = R"(usage: brevlon-board [options] IMAGE.elf

Loads the one PT_LOAD segment of IMAGE.elf at its address, as the boot monitor
does, and enters it at its entry point in kernel mode. Console bytes go to stdout
as they come, a summary to stderr.

options:
  --ram-size N        RAM size in bytes at 0x80000000: a multiple of 4 KiB from
                      8 KiB (the board's own code lies at 0x80000f00..0x80001108)
                      up to 512 MiB (default 64 MiB)
  --fill-byte N       fill RAM with byte N (0-255) before loading
  --fill-random SEED  fill RAM with seeded random bytes before loading
  --a0 .. --a3 N      argument registers at entry (default 0)
  --reg NAME=N        another general register at entry, e.g. s0=0x1234 (any of
                      1-31 but a0-a3, by name or number; repeatable; default 0,
                      ra the board's return address)
  --status N          CP0 Status at entry (default: the core's reset value, 0x00400004)
  --config-k0 N       Config.K0 (0-7) at entry (default: the core's reset value, 2)
  --at-link           place the image at 0x80a00000 and enter it there
  --thre-busy N       LSR reads THRE clear N times after each THR store (and at reset)
  --budget N          instruction budget (default 4000000000)
  --run-kernel        do not stop at the kernel's entry; let it run (a kernel
                      that was entered and then spins ends the run with 0)
  --stop-at ADDR      stop before executing ADDR, a multiple of 4 (repeatable)
  --check-map         check every store against the loader's memory map (needs
                      the linked image's symbols: --symbols, or loader-link.elf
                      beside IMAGE.elf)
  --check-coherence   check that no code runs on a line stored to since its last
                      Hit_Writeback_Inv_D + Hit_Invalidate_I
  --check             both checks
  --symbols FILE      the linked image (loader-link.elf) for --check-map; refused
                      without --check-map or --check
  --json FILE         write the summary as JSON to FILE
  --quiet             do not copy console bytes to stdout
  --help              this text

Numbers are decimal or 0x-prefixed hex, not negative and no larger than what
they set: 64 bits for --budget and --fill-random, 32 bits for the others unless
given above. A value out of range, a second image, or an image that overlaps the
board's own code is refused (exit status 2).

The run stops at the kernel's entry (pc reaches 0x80060000 after leaving the run
copy; entered at the link address, any arrival there), at a branch to itself at
the start of a block (spin), when the budget is used up, on any CPU exception or
emulator error (fault), at a --stop-at address, or when the code returns to the
board's return address.

The Status and Config.K0 entry values are set by a small monitor stub that runs
before the image (with real mtc0s, so the core's write masks apply); it is not
traced. Count does not advance in the emulator, and Config's other bits, Cause,
WatchLo/WatchHi keep the 24Kc model's reset values.

Instruction count: each translated block adds its size / 4 when it starts, so the
annulled delay slot of an untaken branch-likely counts as executed (trace hooks
fire for it too), and a block cut short by an exception counts whole.

Checks: the store check gives each phase its regions: from the entry until
boot_kernel, the copy [LINK_BASE, RELOC_END) (only when entered away from
LINK_BASE) and the BSS; from boot_kernel until the kernel's entry, the BSS, the
stack below STACK_TOP - 16, the decoder's workspace and the kernel's range (both
sized by the payload header in RAM; empty for a header the loader refuses) and
32-bit stores to the UART's THR. After the kernel's entry nothing is checked.
The first violation ends the run (exit status 15) and is named in the summary.

exit status (with --run-kernel, a spin after the kernel's entry is 0, and the
summary says where the kernel was entered and where the run stopped):
  0   kernel_entry        10  spin            11  budget
  12  fault               13  stop_address    14  returned to the monitor
  15  check_failed        2   usage or load error
)";

// As the default limit it keeps the narrowing casts to std::uint32_t in main() lossless: a larger
// value is refused before it could be cut to its low 32 bits.
constexpr std::uint64_t WORD = 0xffffffffu;

// The value of option, no larger than max (a word unless given).
std::uint64_t number(const std::string& option, const char* text, std::uint64_t max = WORD) {
    // A refusal arrives as std::invalid_argument, which main()'s handler for std::exception turns
    // into a message and exit status 2.
    return brevlon::parse_number(option, text, max);
}

}  // namespace

// Parses all options first, then runs the checks that involve more than one of them, and only then
// builds the board, loads the image and boots it. Errors at any stage are thrown and end in the
// one handler at the bottom, so the outcome's own exit status is returned only when the whole
// sequence went through.
int main(int argc, char** argv) {
    Options opt;
    // Echo is on unless --quiet replaces the stream with a null pointer, which Uart::write tests
    // before it prints.
    opt.console_echo = stdout;
    std::string image, json_path, symbols_path;
    // Only notes the wish for the map check. The layout itself goes into opt.check_map after the
    // loop, because --symbols or the image path may still follow.
    bool check_map = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Takes the next argument as the option's value and moves i past it, so the loop
            // doesn't see it as an option. It must run exactly once for an option with a value.
            // The argument is taken as it stands, even with a leading dash: "--json --quiet"
            // writes to a file named "--quiet".
            auto value = [&]() -> const char* {
                if (i + 1 >= argc) throw LoadError(a + ": missing value");
                return argv[++i];
            };
            // Help ends the program as soon as it is reached: later arguments are not looked at,
            // but a bad one before it has already been refused. In the chain below, the test for a
            // leading dash must stay after the known options, or it would refuse them too.
            if (a == "--help" || a == "-h") {
                std::fputs(HELP, stdout);
                return 0;
            } else if (a == "--ram-size")
                opt.ram_size = std::uint32_t(number(a, value()));
            else if (a == "--fill-byte")
                opt.fill = {Fill::Kind::byte, std::uint8_t(number(a, value(), 0xff)), 0};
            else if (a == "--fill-random")
                opt.fill = {Fill::Kind::random, 0, number(a, value(), UINT64_MAX)};
            else if (a.size() == 4 && a.starts_with("--a") && a[3] >= '0' && a[3] <= '3')
                opt.args[std::size_t(a[3] - '0')] = std::uint32_t(number(a, value()));
            else if (a == "--reg") {
                const std::string assignment = value();
                // Without an equals sign this is npos and name becomes the whole argument. The
                // test below must therefore come before equals + 1 is used as an offset.
                const auto equals = assignment.find('=');
                const std::string name = assignment.substr(0, equals);
                const auto n = register_number(name);
                if (equals == std::string::npos || !n)
                    throw LoadError("--reg: expected NAME=N, such as s0=0x1234: " + assignment);
                // For "s0=0x1234", name is "s0" and the number is read from "0x1234". Nothing
                // after the equals sign is an empty text, which parse_number refuses. When a
                // register is given twice, the later value replaces the earlier one.
                opt.entry_regs[*n] = std::uint32_t(number("--reg " + name, assignment.c_str() + equals + 1));
            } else if (a == "--status")
                opt.status = std::uint32_t(number(a, value()));
            else if (a == "--config-k0")
                opt.config_k0 = unsigned(number(a, value(), 7));
            else if (a == "--at-link")
                opt.at_link = true;
            else if (a == "--thre-busy") {
                // The count is used after each THR store; the flag set with it makes the same
                // count apply before the first store as well.
                opt.thre_busy_reads = unsigned(number(a, value()));
                opt.thre_busy_at_reset = true;
            } else if (a == "--budget")
                opt.budget = number(a, value(), UINT64_MAX);
            else if (a == "--run-kernel")
                opt.run_kernel = true;
            else if (a == "--stop-at") {
                // Kept in a variable because value() moves on to another argument with each call,
                // and the message below quotes the text as typed.
                const char* text = value();
                const auto address = std::uint32_t(number(a, text));
                // MIPS32 instructions are aligned words, so an address such as 0x80060002
                // (remainder 2) would never match a pc and the stop would silently not happen.
                if (address % 4 != 0)
                    throw LoadError(a + ": " + text + ": not a multiple of 4, so no instruction starts there");
                opt.stop_at.push_back(address);
            }
            else if (a == "--check-map")
                check_map = true;
            else if (a == "--check-coherence")
                opt.check_coherence = true;
            else if (a == "--check")
                check_map = opt.check_coherence = true;
            else if (a == "--symbols")
                symbols_path = value();
            else if (a == "--json")
                json_path = value();
            else if (a == "--quiet")
                opt.console_echo = nullptr;
            else if (a.starts_with("-"))
                throw LoadError("unknown option " + a + " (see --help)");
            else if (image.empty())
                image = a;
            else
                throw LoadError(a + ": one image is taken, and " + image + " was given already");
        }
        // These checks wait until the loop is done, so the order of options on the command line
        // doesn't matter.
        if (image.empty()) throw LoadError("no image given (see --help)");
        if (!symbols_path.empty() && !check_map)
            throw LoadError("--symbols: the symbols serve the map check only; give --check-map or --check too");
        if (check_map) {
            if (symbols_path.empty()) {
                // The default symbols file is sought beside the image: "out/a.elf" gives
                // "out/loader-link.elf". A bare "a.elf" has no slash and gives "loader-link.elf"
                // in the current folder.
                const auto slash = image.find_last_of('/');
                symbols_path = (slash == std::string::npos ? std::string() : image.substr(0, slash + 1)) +
                               "loader-link.elf";
            }
            // Reading the layout before the board is built means that a symbols file that fails to
            // load ends the program before anything runs.
            opt.check_map = LoaderLayout::from_file(symbols_path);
        }

        Board board(opt);
        board.load_container(image);
        // The clock starts after loading, so the time and the rate printed below cover boot()
        // alone. A steady clock is needed because the system clock can be set back during a run.
        const auto begin = std::chrono::steady_clock::now();
        board.boot();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const Summary s = board.summary();
        // Pushes console bytes out before the summary goes to stderr, so that the two keep their
        // order when both reach the same terminal.
        std::fflush(stdout);
        std::fputs(s.text().c_str(), stderr);
        // The rate is in millions: 50,000,000 instructions in 0.5 s print as 100.0. A run too
        // short for the clock to measure prints 0.0 instead of dividing by zero.
        std::fprintf(stderr, "host time: %.3f s (%.1f million instructions/s)\n", seconds,
                     seconds > 0 ? double(s.instructions) / seconds / 1e6 : 0.0);
        // Comes after the text summary, so a JSON path that cannot be opened still leaves the
        // result on stderr, though the exit status is then 2 whatever the outcome was.
        if (!json_path.empty()) {
            std::ofstream out(json_path);
            out << s.json();
            if (!out) throw LoadError("--json: " + json_path + ": cannot write: " + std::strerror(errno));
        }
        // The two-argument form is needed here: with --run-kernel it turns a spin after the
        // kernel's entry into success.
        return exit_status(s, opt.run_kernel);
    } catch (const std::exception& e) {
        // Only stderr is used, so an error message doesn't mix with console bytes on stdout.
        std::fprintf(stderr, "brevlon-board: %s\n", e.what());
        return 2;
    }
}
