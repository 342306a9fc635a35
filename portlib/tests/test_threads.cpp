// Several threads of one process on every transport at once, with real
// parts: pseudo-terminals for serial and parallel printers, the fake USB bus
// (whose device nodes are pseudo-terminals) and loopback listeners for
// network printers.  Every printer must receive exactly its own bytes, in
// order, and every call must report what it did.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavik.h"
#include "test_probes.h"
#include "test_pty_terminal.h"
#include "test_usb_fake_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavik::testing::FakeUsbBus;
using tavik::testing::readWithin;
using tavik::testing::Terminal;
using tavik::testing::utf16;

constexpr unsigned kLoopback = 0x7F000001;   // 127.0.0.1
constexpr int kNetTimeoutMs = 5000;
constexpr unsigned kUsbVendor = 0x0483;
constexpr unsigned kUsbFirstProduct = 0x5740;

// Message `seq` of writer `writer`: numbered, and long enough (a few hundred
// bytes) that transfers of different threads overlap in time.
std::string message(int writer, int seq) {
    char head[32];
    std::snprintf(head, sizeof head, "<w%d#%d:", writer, seq);
    std::string text(head);
    // Unsigned arithmetic: a writer that spins on a closed port runs through
    // tens of millions of numbers, and seq * 37 must not overflow.
    const unsigned spread = (static_cast<unsigned>(seq) * 37u + static_cast<unsigned>(writer) * 11u) % 200u;
    text.append(150 + spread, static_cast<char>('a' + writer));
    text += ">";
    return text;
}

// Collects what failed, from any thread; the first few reasons are kept.
class Faults {
public:
    void add(const std::string& why) {
        std::lock_guard<std::mutex> hold(lock_);
        if (reasons_.size() < 10) reasons_.push_back(why);
        ++count_;
    }
    int count() const { return count_; }
    std::string text() const {
        std::string all;
        for (const auto& r : reasons_) all += r + "\n";
        return all;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> reasons_;
    int count_ = 0;
};

// A printer's side that the test reads: a pseudo-terminal master, or a
// listening socket whose connections are read one after the other, each to
// its end, in the order they were accepted.
class Sink {
public:
    virtual ~Sink() = default;
    // Everything that arrives until `expected` bytes have come, nothing has
    // come for `quietMs` while `writing` is false, or 60 s have passed.  Runs
    // on a thread of its own.
    virtual void collect(std::size_t expected, int quietMs) = 0;
    std::string received;
    // Set while the test's writers still run: a quiet gap then (a loaded
    // machine can stall a writer for longer than quietMs) does not end the
    // collection.
    std::atomic<bool> writing{false};

protected:
    // Whether a wait that saw nothing for quietMs ends the collection.
    bool quietEnds() const { return !writing; }
};

class PtySink : public Sink {
public:
    explicit PtySink(int master) : master_(master) {}
    void collect(std::size_t expected, int quietMs) override {
        char buffer[65536];
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (received.size() < expected && Clock::now() < end) {
            const ssize_t n = readWithin(master_, buffer, sizeof buffer, quietMs);
            if (n == 0 && !quietEnds()) continue;
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int master_;
};

class ListenerSink : public Sink {
public:
    ListenerSink() { sock_ = tavik::testing::listenOnLoopback(64, &port_); }
    ~ListenerSink() override { close(sock_); }
    int port() const { return port_; }

    void collect(std::size_t expected, int quietMs) override {
        char buffer[65536];
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (received.size() < expected && Clock::now() < end) {
            const int conn = tavik::testing::acceptWithin(sock_, quietMs);
            if (conn < 0 && !quietEnds()) continue;
            if (conn < 0) break;
            // A connection is read until its end, or until every byte wanted
            // has come (a port held for writes by number stays open).
            while (received.size() < expected) {
                pollfd p{conn, POLLIN, 0};
                const int ready = poll(&p, 1, quietMs);
                if (ready == 0 && !quietEnds()) continue;
                if (ready != 1) break;
                const ssize_t n = read(conn, buffer, sizeof buffer);
                if (n <= 0) break;   // the connection's end
                received.append(buffer, static_cast<std::size_t>(n));
            }
            close(conn);
        }
    }

private:
    int sock_ = -1;
    int port_ = 0;
};

// One transport as the stress tests drive it: printers numbered from 0, the
// one-call write to a printer, and opening, writing to and closing a port by
// number.  Each check returns an empty text or what was wrong.
class Transport {
public:
    virtual ~Transport() = default;
    virtual const char* name() const = 0;
    virtual void addPrinters(int count) = 0;
    virtual Sink& sink(int printer) = 0;
    virtual std::string oneCall(int printer, const std::string& data) = 0;
    virtual int open(int printer) = 0;
    virtual std::string writeByNumber(int port, const std::string& data) = 0;
    virtual std::string close(int port) = 0;
    // One write call by number, its result as it comes.
    virtual int writeOnce(int port, const std::string& data) = 0;
    // What a write by number gives for a port number that designates nothing.
    virtual int unknownPortCode() const = 0;
    // Numbers are positions that closing shifts (all but parallel).
    virtual bool closeRenumbers() const { return true; }
};

std::string unexpected(const char* call, long long got, long long wanted) {
    return std::string(call) + " returned " + std::to_string(got) + ", expected " + std::to_string(wanted);
}

// Empty when a write by number took all of data, else what it returned.
std::string wroteAll(const char* call, int got, const std::string& data) {
    return got == static_cast<int>(data.size()) ? std::string()
                                                : unexpected(call, got, static_cast<long long>(data.size()));
}

// A transport whose printers the test reads on pseudo-terminal masters.
class PtyTransport : public Transport {
public:
    Sink& sink(int printer) override { return *sinks_[static_cast<std::size_t>(printer)]; }

protected:
    void watch(int master) { sinks_.push_back(std::make_unique<PtySink>(master)); }

private:
    std::vector<std::unique_ptr<PtySink>> sinks_;
};

// Printers that are pseudo-terminals of their own, opened by path (serial
// and parallel).
class TerminalTransport : public PtyTransport {
public:
    void addPrinters(int count) override {
        for (int i = 0; i < count; ++i) {
            terminals_.push_back(std::make_unique<Terminal>());
            watch(terminals_.back()->master);
        }
    }

protected:
    const std::string& path(int printer) const { return terminals_[static_cast<std::size_t>(printer)]->path; }

private:
    std::vector<std::unique_ptr<Terminal>> terminals_;
};

class SerialTransport : public TerminalTransport {
public:
    const char* name() const override { return "serial"; }
    std::string oneCall(int printer, const std::string& data) override {
        const int r = comportwrite(utf16(path(printer)).c_str(), 115200, 0, 8, 1, 0,
                                   static_cast<unsigned>(data.size()), data.data());
        return r == 0 ? std::string() : unexpected("comportwrite", r, 0);
    }
    int open(int printer) override { return OpenComW(utf16(path(printer)).c_str(), 115200, 0, 8, 1, 0); }
    std::string writeByNumber(int port, const std::string& data) override {
        return wroteAll("WriteCom", writeOnce(port, data), data);
    }
    std::string close(int port) override {
        const int r = CloseCom(static_cast<unsigned short>(port));
        return r != 0 ? std::string() : unexpected("CloseCom", r, 1);
    }
    int writeOnce(int port, const std::string& data) override {
        return WriteCom(static_cast<unsigned short>(port), data.data(), static_cast<unsigned>(data.size()));
    }
    int unknownPortCode() const override { return 0; }
};

class ParallelTransport : public TerminalTransport {
public:
    const char* name() const override { return "parallel"; }
    std::string oneCall(int printer, const std::string& data) override {
        const int r = Lptportwrite(utf16(path(printer)).c_str(), static_cast<unsigned>(data.size()), data.data());
        return r == 0 ? std::string() : unexpected("Lptportwrite", r, 0);
    }
    int open(int printer) override { return OpenLptA(path(printer).c_str()); }
    std::string writeByNumber(int port, const std::string& data) override {
        return wroteAll("WriteLpt", writeOnce(port, data), data);
    }
    std::string close(int port) override {
        const int r = CloseLpt(port);
        return r == 1 ? std::string() : unexpected("CloseLpt", r, 1);
    }
    int writeOnce(int port, const std::string& data) override {
        return WriteLpt(port, data.data(), static_cast<unsigned>(data.size()));
    }
    int unknownPortCode() const override { return 0; }
    bool closeRenumbers() const override { return false; }
};

class UsbTransport : public PtyTransport {
public:
    const char* name() const override { return "USB"; }
    void addPrinters(int count) override {
        for (int i = 0; i < count; ++i) {
            const auto& printer = bus_.plug(kUsbVendor, kUsbFirstProduct + static_cast<unsigned>(i));
            watch(printer.master);
        }
    }
    std::string oneCall(int printer, const std::string& data) override {
        char product[16];
        std::snprintf(product, sizeof product, "%04x", kUsbFirstProduct + static_cast<unsigned>(printer));
        const int r = usbportwrite("0483", product, static_cast<unsigned>(data.size()), data.data());
        return r == 0 ? std::string() : unexpected("usbportwrite", r, 0);
    }
    int open(int printer) override {
        return OpenUsbEx(static_cast<int>(kUsbVendor), static_cast<int>(kUsbFirstProduct) + printer);
    }
    std::string writeByNumber(int port, const std::string& data) override {
        return wroteAll("WriteUsb", writeOnce(port, data), data);
    }
    std::string close(int port) override {
        const int r = CloseUsb(port);
        return r != 0 ? std::string() : unexpected("CloseUsb", r, 1);
    }
    int writeOnce(int port, const std::string& data) override {
        return WriteUsb(port, data.data(), static_cast<unsigned>(data.size()));
    }
    int unknownPortCode() const override { return -1; }

private:
    FakeUsbBus bus_;
};

class NetworkTransport : public Transport {
public:
    NetworkTransport() { InitNetSev(); }
    ~NetworkTransport() override { CloseNetServ(); }
    const char* name() const override { return "network"; }
    void addPrinters(int count) override {
        for (int i = 0; i < count; ++i) sinks_.push_back(std::make_unique<ListenerSink>());
    }
    Sink& sink(int printer) override { return *sinks_[static_cast<std::size_t>(printer)]; }
    std::string oneCall(int printer, const std::string& data) override {
        const int r = Netportwrite(kLoopback, listenerPort(printer), kNetTimeoutMs,
                                   static_cast<unsigned>(data.size()), data.data());
        return r == 0 ? std::string() : unexpected("Netportwrite", r, 0);
    }
    int open(int printer) override { return ConnectNetPort(kLoopback, listenerPort(printer), kNetTimeoutMs); }
    std::string writeByNumber(int port, const std::string& data) override {
        // One send may take part of the data; the rest follows.
        std::size_t sent = 0;
        while (sent < data.size()) {
            const int r = WriteToNetPort(port, data.data() + sent, static_cast<int>(data.size() - sent));
            if (r <= 0) return unexpected("WriteToNetPort", r, static_cast<long long>(data.size() - sent));
            sent += static_cast<std::size_t>(r);
        }
        return std::string();
    }
    std::string close(int port) override {
        const int r = CloseNetPor(port);
        return r == 1 ? std::string() : unexpected("CloseNetPor", r, 1);
    }
    int writeOnce(int port, const std::string& data) override {
        return WriteToNetPort(port, data.data(), static_cast<int>(data.size()));
    }
    int unknownPortCode() const override { return -2; }

private:
    int listenerPort(int printer) const { return sinks_[static_cast<std::size_t>(printer)]->port(); }
    std::vector<std::unique_ptr<ListenerSink>> sinks_;
};

std::unique_ptr<Transport> makeTransport(const std::string& which) {
    if (which == "serial") return std::make_unique<SerialTransport>();
    if (which == "parallel") return std::make_unique<ParallelTransport>();
    if (which == "usb") return std::make_unique<UsbTransport>();
    return std::make_unique<NetworkTransport>();
}

class Threads : public ::testing::TestWithParam<const char*> {};

// Threads making one-call writes, each to its own printer, while (in the
// second round) other threads write by number to ports they opened first.
// The held ports are opened before any one-call write starts, so their
// numbers stay valid: only later ports come and go.
TEST_P(Threads, EveryPrinterGetsExactlyItsOwnBytesInOrder) {
    constexpr int kRounds = 40;
    struct Mix { int oneCall; int byNumber; };
    for (const Mix mix : {Mix{6, 0}, Mix{3, 3}}) {
        SCOPED_TRACE(std::to_string(mix.oneCall) + " one-call threads, " + std::to_string(mix.byNumber) +
                     " by-number threads");
        const auto transport = makeTransport(GetParam());
        const int printers = mix.oneCall + mix.byNumber;
        transport->addPrinters(printers);

        // Printers 0 .. byNumber-1 are held by number, the rest written by one call.
        std::vector<int> ports;
        for (int i = 0; i < mix.byNumber; ++i) {
            // Numbers count on from the records a transport keeps (parallel).
            ports.push_back(transport->open(i));
            ASSERT_GE(ports.back(), 1) << transport->name();
            ASSERT_EQ(ports.back(), ports.front() + i) << transport->name();
        }

        std::vector<std::string> expected(static_cast<std::size_t>(printers));
        for (int p = 0; p < printers; ++p) {
            for (int r = 0; r < kRounds; ++r) expected[static_cast<std::size_t>(p)] += message(p, r);
        }
        std::vector<std::thread> sinks;
        for (int p = 0; p < printers; ++p) {
            sinks.emplace_back([&, p] { transport->sink(p).collect(expected[static_cast<std::size_t>(p)].size(), 5000); });
        }

        Faults faults;
        std::vector<std::thread> writers;
        for (int p = 0; p < printers; ++p) {
            writers.emplace_back([&, p] {
                for (int r = 0; r < kRounds; ++r) {
                    const std::string data = message(p, r);
                    const std::string why = p < mix.byNumber
                                                ? transport->writeByNumber(ports[static_cast<std::size_t>(p)], data)
                                                : transport->oneCall(p, data);
                    if (!why.empty()) faults.add("printer " + std::to_string(p) + ": " + why);
                }
            });
        }
        for (auto& w : writers) w.join();
        // Highest number first, so that the numbers still to be closed stay valid.
        for (int i = mix.byNumber; i-- > 0;) {
            const std::string why = transport->close(ports[static_cast<std::size_t>(i)]);
            if (!why.empty()) faults.add("close: " + why);
        }
        for (auto& s : sinks) s.join();

        EXPECT_EQ(faults.count(), 0) << transport->name() << ":\n" << faults.text();
        for (int p = 0; p < printers; ++p) {
            EXPECT_TRUE(transport->sink(p).received == expected[static_cast<std::size_t>(p)])
                << transport->name() << " printer " << p << " received " << transport->sink(p).received.size()
                << " bytes of " << expected[static_cast<std::size_t>(p)].size() << ", starting "
                << transport->sink(p).received.substr(0, 40);
        }
    }
}

// One thread writes by number to a port while another closes that port and
// at once opens an unrelated device outside the tables (OpenComA), which the
// system would give the descriptor just freed.  A write either reaches the
// port's own printer whole, or fails as on an unknown port; not one byte may
// reach the device opened later, nor the port held before it.
TEST_P(Threads, APortClosedWhileInUseIsNeverReusedUnderIt) {
    constexpr int kCycles = 300;
    const auto transport = makeTransport(GetParam());
    transport->addPrinters(2);   // 0 is held throughout, 1 is opened and closed
    Terminal stranger;
    PtySink strangerSink(stranger.master);

    const int held = transport->open(0);
    ASSERT_GE(held, 1);
    // The port under test: right after the held one, or for parallel ports,
    // whose closed records stay, the newest record.
    const int racing = transport->closeRenumbers() ? held + 1 : 0;

    // The writer may still hold the previous opening, so an exclusive device
    // can refuse for a moment.
    Faults faults;
    const auto openRacing = [&] {
        int port = -1;
        for (int attempt = 0; attempt < 1000 && port < 1; ++attempt) {
            port = transport->open(1);
            if (port < 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (port < 1) faults.add("the racing printer did not open again");
        if (port >= 1 && transport->closeRenumbers() && port != racing) faults.add(unexpected("open", port, racing));
        return port;
    };
    int port = openRacing();
    ASSERT_GE(port, 1);

    std::atomic<bool> stop{false};
    std::string delivered;   // what the writes reported as taken, in order
    std::thread writer([&] {
        for (int seq = 0; !stop; ++seq) {
            const std::string data = message(1, seq);
            const int r = transport->writeOnce(racing, data);
            if (r > 0 && r <= static_cast<int>(data.size())) {
                delivered.append(data, 0, static_cast<std::size_t>(r));
            } else if (r != transport->unknownPortCode()) {
                faults.add(unexpected("a write", r, static_cast<long long>(data.size())));
            }
        }
    });
    constexpr std::size_t kAll = static_cast<std::size_t>(-1);
    for (Sink* sink : {&transport->sink(0), &transport->sink(1), static_cast<Sink*>(&strangerSink)})
        sink->writing = true;
    std::thread collectors[] = {
        std::thread([&] { transport->sink(0).collect(kAll, 1000); }),
        std::thread([&] { transport->sink(1).collect(kAll, 1000); }),
        std::thread([&] { strangerSink.collect(kAll, 1000); }),
    };

    for (int cycle = 0; cycle < kCycles && port >= 1; ++cycle) {
        std::this_thread::sleep_for(std::chrono::microseconds(50 + cycle % 7 * 30));
        const std::string why = transport->close(port);
        if (!why.empty()) faults.add(why);
        const int other = OpenComA(stranger.path.c_str(), 9600);
        if (other >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(cycle % 5 * 20));
            ioctl(other, TIOCNXCL);   // the caller owns this descriptor
            ::close(other);
        } else {
            faults.add("the stranger did not open");
        }
        port = cycle + 1 < kCycles ? openRacing() : 0;
    }
    stop = true;
    writer.join();
    const std::string why = transport->close(held);
    if (!why.empty()) faults.add(why);
    for (Sink* sink : {&transport->sink(0), &transport->sink(1), static_cast<Sink*>(&strangerSink)})
        sink->writing = false;
    for (auto& c : collectors) c.join();

    EXPECT_EQ(faults.count(), 0) << transport->name() << ":\n" << faults.text();
    EXPECT_EQ(strangerSink.received.size(), 0u) << transport->name() << ": the later device got "
                                                << strangerSink.received.substr(0, 40);
    EXPECT_EQ(transport->sink(0).received.size(), 0u) << transport->name();
    EXPECT_TRUE(transport->sink(1).received == delivered)
        << transport->name() << ": the printer received " << transport->sink(1).received.size() << " bytes, the writes reported "
        << delivered.size();
}

INSTANTIATE_TEST_SUITE_P(Transports, Threads, ::testing::Values("serial", "parallel", "usb", "network"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
