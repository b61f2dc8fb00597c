/*
 * Starts a child program with its output tied to pipes and collects the text and exit status in a
 * ToolRun. The parent drops its write ends after the spawn, reads until end of file, and only then
 * reaps the child. A failed start is reported in the result, while errors from pipe, poll or
 * waitpid throw.
 */
#include "tool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace brevlon::testing {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // The child loses these descriptors at exec, but the dup2 copies on 1 and 2 do not carry
        // the flag and stay open.
        if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe() { close_both(); }
    void close_end(int i) {
        if (fd[i] >= 0) close(fd[i]);
        // The -1 makes a second close a no-op, so the destructor can't close a number that has
        // since been reused.
        fd[i] = -1;
    }
    void close_both() { close_end(0), close_end(1); }
};

// Reads both pipes until the child has closed them, without either one filling up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    // poll skips a negative descriptor, so a merged run passes -1 for stderr and waits on one
    // pipe.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = err_fd >= 0 ? 2 : 1;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents; the read then returns 0 and retires the
            // pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

std::string ToolRun::text() const {
    return command + "\nexit status " + std::to_string(status) + "\nstdout:\n" + out + "\nstderr:\n" + err;
}

ToolRun run_tool(const std::vector<std::string>& argv, Stderr stderr_to) {
    ToolRun run;
    for (const auto& a : argv) run.command += (run.command.empty() ? "" : " ") + a;
    if (argv.empty()) {
        run.err = "no program given";
        return run;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, stderr_to == Stderr::merged ? out.fd[1] : err.fd[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return run;
    }
    // While the parent holds a write end, read never reports end of file and drain would not
    // return.
    out.close_end(1);
    err.close_end(1);
    drain(out.fd[0], stderr_to == Stderr::merged ? -1 : err.fd[0], run.out, run.err);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    // A child that exits with 3 gives 3; one killed by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolRun run_tool_or_throw(const std::vector<std::string>& argv) {
    ToolRun run = run_tool(argv);
    if (run.status != 0) throw std::runtime_error("failed: " + run.text());
    return run;
}

}  // namespace brevlon::testing
