// A raw pseudo-terminal standing in for a printer's port: the library opens
// `path`, the test is the printer on `master`.  The terminal side stays open
// here too, as a port's cable would, so its settings and flow state hold
// while the library opens and closes it, and the printer's side never sees a
// hang-up until the test asks for one.  A folder of links to such terminals
// stands in for a device folder where ports are found by name.
#ifndef TAVIK_TESTS_PTY_TERMINAL_H
#define TAVIK_TESTS_PTY_TERMINAL_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavik::testing {

// Everything that arrives on `fd` until nothing more comes for `quietMs`.
inline std::string drain(int fd, int quietMs = 200) {
    std::string got;
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Reads from `fd` until at least `want` bytes have come, however long a loaded
// machine takes to pass them on within `limit`.
inline std::string readAtLeast(int fd, std::size_t want,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string got;
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// A terminal's path (plain ASCII) as the UTF-16 name the wide exports take.
inline std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Terminal {
    int master = -1, slave = -1;
    std::string path;

    Terminal() {
        termios raw{};
        cfmakeraw(&raw);
        char name[128] = {};
        if (openpty(&master, &slave, name, &raw, nullptr) != 0) return;
        path = name;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }

    // The printer sends (answers) `bytes`.
    void send(const std::string& bytes) const {
        if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("the printer's bytes were not written");
    }

    // What the printer receives until nothing more comes for `quietMs`.
    std::string receive(int quietMs = 200) const { return drain(master, quietMs); }

    // What the printer receives until at least `want` bytes have come (or
    // `limit` has passed).
    std::string receiveAtLeast(std::size_t want,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        return readAtLeast(master, want, limit);
    }

    // Waits (up to 1 s) until the terminal side holds `count` unread bytes.
    [[nodiscard]] bool waitUntilPending(int count) const {
        for (int i = 0; i < 200; ++i) {
            int pending = 0;
            ioctl(slave, FIONREAD, &pending);
            if (pending >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The line settings of the terminal side, as the library left them.
    termios lineSettings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }

    // The printer stops taking data, as one that is offline.
    void stopTaking() const { tcflow(slave, TCOOFF); }

    // The printer goes away: its side closes, and the terminal side hangs up.
    void hangUp() {
        close(master);
        master = -1;
    }
};

// A temporary folder of links to terminals (a port's name in a device
// folder leading to the printer), removed with everything in it.
class LinkFolder {
public:
    LinkFolder() {
        char pattern[] = "/tmp/tavik-links-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~LinkFolder() {
        for (const std::string& link : links_) unlink(link.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    LinkFolder(const LinkFolder&) = delete;
    LinkFolder& operator=(const LinkFolder&) = delete;

    // The folder; empty when it could not be made.
    const std::string& path() const { return path_; }

    // Links `name` in the folder to the terminal; the link's path, or an
    // empty text when it could not be made.
    std::string link(const std::string& name, const Terminal& terminal) {
        const std::string at = path_ + "/" + name;
        if (path_.empty() || symlink(terminal.path.c_str(), at.c_str()) != 0) return std::string();
        links_.push_back(at);
        return at;
    }

private:
    std::string path_;
    std::vector<std::string> links_;
};

}  // namespace tavik::testing

#endif
