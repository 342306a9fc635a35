// Runs the tavik program as a child process and collects what it says.
#ifndef TAVIK_CLI_TESTS_RUN_TAVIK_H
#define TAVIK_CLI_TESTS_RUN_TAVIK_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavik::cli::testing {

// The exit code also stays -1 when a pipe or the pseudo-terminal could not be made, or when the
// program was ended by a signal.
struct Outcome {
    int exitCode = -1;      // -1: killed (it ran longer than allowed)
    std::string out, err;
};

struct RunOptions {
    std::string input;              // standard input
    bool errorOnTerminal = false;   // standard error on a pseudo-terminal
    int limitSeconds = 60;
};

inline Outcome runTavik(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    Outcome outcome;
    int in[2], out[2], err[2] = {-1, -1}, errSlave = -1;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return outcome;
    if (options.errorOnTerminal) {
        // Raw mode keeps the terminal from turning "\n" into "\r\n", so the collected text is what
        // the program wrote.
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&err[0], &errSlave, nullptr, &raw, nullptr) != 0) return outcome;
        fcntl(err[0], F_SETFD, FD_CLOEXEC);
        fcntl(errSlave, F_SETFD, FD_CLOEXEC);
        err[1] = errSlave;
    } else if (pipe2(err, O_CLOEXEC) != 0) {
        return outcome;
    }
    // These pointers lead into `program` and `copies`, which must stay unchanged until execv has
    // used them.
    std::vector<char*> argv;
    std::string program = TAVIK_CLI_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 survive execv while the
        // other ends close.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop the child's ends; otherwise its own copies would keep the streams open
    // and the end would never be seen.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Standard input is small in these tests; write it all, then end it.
    std::size_t written = 0;
    while (written < options.input.size()) {
        const ssize_t n = write(in[1], options.input.data() + written, options.input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(in[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.limitSeconds);
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(streams, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {   // end of a pipe; EIO from a terminal whose other side is gone
                close(streams[i].fd);
                // poll ignores negative descriptors, so a finished stream no longer wakes the
                // loop.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0) close(stream.fd);
    // A stream still open here means the deadline has passed. Without the kill, waitpid could wait
    // for ever.
    if (open > 0) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A program that was out of time keeps -1 even if it exited just before the kill.
    if (open == 0 && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

}  // namespace tavik::cli::testing

#endif
