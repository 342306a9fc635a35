// Opening PAPPL devices in tests: the device closes with its holder, and
// every error PAPPL or a scheme reports is kept for the test to read.
#ifndef LUMBREL_APP_DEVICES_TESTS_DEVICE_FIXTURE_H
#define LUMBREL_APP_DEVICES_TESTS_DEVICE_FIXTURE_H

#include <pappl/pappl.h>

#include <string>

#include "tavik_schemes.h"

namespace lumbrelapp::testing {

class OpenDevice {
public:
    explicit OpenDevice(const std::string &uri) {
        RegisterTavikSchemes();
        device_ = papplDeviceOpen(uri.c_str(), "test", &OpenDevice::collect, &errors_);
    }
    ~OpenDevice() { close(); }
    OpenDevice(const OpenDevice &) = delete;
    OpenDevice &operator=(const OpenDevice &) = delete;

    pappl_device_t *get() const { return device_; }
    explicit operator bool() const { return device_ != nullptr; }
    const std::string &errors() const { return errors_; }

    void close() {
        if (device_ != nullptr) papplDeviceClose(device_);
        device_ = nullptr;
    }

private:
    static void collect(const char *message, void *data) {
        static_cast<std::string *>(data)->append(message).append("\n");
    }

    pappl_device_t *device_ = nullptr;
    std::string errors_;
};

// The URI of the serial printer of tavik::cli::testing::SerialPrinter and of
// the network printer of NetworkPrinter ("com:PATH", "tcp:HOST:PORT").
inline std::string serialUri(const std::string &comPort, const std::string &query = "") {
    return "serial://" + comPort.substr(4) + query;
}
inline std::string socketUri(const std::string &tcpPort) { return "socket://" + tcpPort.substr(4); }

}  // namespace lumbrelapp::testing

#endif
