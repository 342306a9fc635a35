// A raw pseudo-terminal standing in for a printer's port: the library opens
// `path`, the test is the printer on `master`.  The terminal side stays open
// here too, as a port's cable would.
#ifndef TAVIK_TESTS_PTY_TERMINAL_H
#define TAVIK_TESTS_PTY_TERMINAL_H

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace tavik::testing {

struct Terminal {
    int master = -1, slave = -1;
    std::string path;
    Terminal() {
        termios raw{};
        cfmakeraw(&raw);
        char name[128] = {};
        if (openpty(&master, &slave, name, &raw, nullptr) == 0) path = name;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

}  // namespace tavik::testing

#endif
