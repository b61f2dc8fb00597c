// Running a program of the build (the packing script, the payload tool, the
// board's CLI) with its output and exit status.
#pragma once

#include <string>
#include <vector>

namespace brevlon::testing {

struct ToolRun {
    std::string command;       // the arguments, joined by spaces (for messages)
    int status = -1;           // exit status; -1 when it did not start or did not exit
    std::string out;           // what it wrote on stdout (and stderr, with Stderr::merged)
    std::string err;           // what it wrote on stderr, or why it did not start
    std::string text() const;  // all of the above, for a failure message
};

enum class Stderr { apart, merged };

// Runs the program at the path argv[0] (no PATH search) with the other arguments
// as they are (no shell), stdin empty.
ToolRun run_tool(const std::vector<std::string>& argv, Stderr stderr_to = Stderr::apart);

// run_tool; throws std::runtime_error with the run's text unless the status is 0.
ToolRun run_tool_or_throw(const std::vector<std::string>& argv);

}  // namespace brevlon::testing
