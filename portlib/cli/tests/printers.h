// Printers for the tests of the tavik command, each a real part seen from the
// printer's side: a network printer on a loopback socket and a serial printer
// on a pseudo-terminal.  Both record every byte that arrives; an answering
// rule (the printer's firmware) may consume what has arrived and reply.
#ifndef TAVIK_CLI_TESTS_PRINTERS_H
#define TAVIK_CLI_TESTS_PRINTERS_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_probes.h"
#include "test_pty_terminal.h"

namespace tavik::cli::testing {

// Gets the bytes that arrived and not yet consumed; erases what it has
// understood and returns its answer (empty: none).
using Firmware = std::function<std::string(std::string& pending)>;

// Answers each request that `answers` knows (request bytes -> answer bytes).
inline Firmware answering(std::map<std::string, std::string> answers) {
    return [answers](std::string& pending) {
        std::string reply;
        bool found = true;
        while (found && !pending.empty()) {
            found = false;
            for (const auto& [request, answer] : answers) {
                if (pending.compare(0, request.size(), request) == 0) {
                    pending.erase(0, request.size());
                    reply += answer;
                    found = true;
                    break;
                }
            }
        }
        return reply;
    };
}

// What both printers share: the record, the firmware, the reader thread.
class RecordingPrinter {
public:
    // Everything received, once the host has hung up (or after `waitMs`).
    std::string received(int waitMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return hangUps_ > 0; });
        return record_;
    }
    // Everything received so far, after nothing has come for `quietMs`.
    std::string receivedSoFar(int quietMs = 200) {
        std::size_t size;
        do {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                size = record_.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            std::lock_guard<std::mutex> lock(mutex_);
            if (record_.size() == size) return record_;
        } while (true);
    }

protected:
    explicit RecordingPrinter(Firmware firmware) : firmware_(std::move(firmware)) {}

    // Takes what `fd` delivers until it hangs up or the printer stops;
    // answers through `fd`.  A slow printer takes 4 KiB at a time and
    // pauses after each.
    void serve(int fd, std::chrono::milliseconds slowPause = std::chrono::milliseconds(0)) {
        std::string pending;
        char buffer[65536];
        const std::size_t readSize = slowPause.count() > 0 ? 4096 : sizeof buffer;
        while (!stopping_) {
            pollfd request{fd, POLLIN, 0};
            if (poll(&request, 1, 50) <= 0) continue;
            const ssize_t n = read(fd, buffer, readSize);
            if (n <= 0) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                record_.append(buffer, static_cast<std::size_t>(n));
            }
            if (firmware_) {
                pending.append(buffer, static_cast<std::size_t>(n));
                const std::string answer = firmware_(pending);
                if (!answer.empty() && write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                    break;
            }
            if (slowPause.count() > 0) std::this_thread::sleep_for(slowPause);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++hangUps_;
        changed_.notify_all();
    }

    std::atomic<bool> stopping_{false};
    std::thread thread_;

private:
    Firmware firmware_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string record_;
    int hangUps_ = 0;
};

// A network printer on 127.0.0.1: takes connections one after the other.
class NetworkPrinter : public RecordingPrinter {
public:
    explicit NetworkPrinter(Firmware firmware = nullptr) : RecordingPrinter(std::move(firmware)) {
        listener_ = tavik::testing::listenOnLoopback(4, &port_);
        if (port_ == 0) {
            close(listener_);
            throw std::runtime_error("no loopback listener");
        }
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd request{listener_, POLLIN, 0};
                if (poll(&request, 1, 50) <= 0) continue;
                const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                serve(connection);
                close(connection);
            }
        });
    }
    ~NetworkPrinter() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }
    std::string port() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
};

// A serial printer on a pseudo-terminal.
class SerialPrinter : public RecordingPrinter {
public:
    explicit SerialPrinter(Firmware firmware = nullptr,
                           std::chrono::milliseconds slowPause = std::chrono::milliseconds(0))
        : RecordingPrinter(std::move(firmware)) {
        if (terminal_.path.empty()) throw std::runtime_error("no pseudo-terminal");
        // The terminal side stays open here, so the printer's side never
        // hangs up: the record is complete once nothing more comes.
        thread_ = std::thread([this, slowPause] { serve(terminal_.master, slowPause); });
    }
    ~SerialPrinter() {
        stopping_ = true;
        thread_.join();
    }
    std::string port() const { return "com:" + terminal_.path; }

private:
    tavik::testing::Terminal terminal_;
};

}  // namespace tavik::cli::testing

#endif
