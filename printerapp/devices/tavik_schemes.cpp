// The "serial" and "parallel" device schemes: Tavik opens the port
// (exclusively, raw, with its line settings), the scheme moves the bytes.
//
// The port is opened with OpenComA, which hands over the device itself rather
// than a port number, because a print server needs two things the numbered
// calls do not give: a serial write that ends when the printer stops taking
// data (WriteCom waits without limit), and ports opened and closed for every
// job and status query for months (the parallel table keeps a record per
// open, and its 16-bit port numbers wrap after 65535 of them).  For a
// parallel port the line settings do not apply and are left out by Tavik.
#include "tavik_schemes.h"

#include <pappl/pappl.h>


#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port_io.h"
#include "snmp_device_id.h"
#include "system.h"   // the tavik command's search for the ports of this system
#include "tavik.h"

// PAPPL 1.3.1's own scheme registrations (exported, not in its headers).
extern "C" {
void _papplDeviceAddFileScheme(void);
void _papplDeviceAddNetworkSchemes(void);
void _papplDeviceAddUSBScheme(void);
}

namespace lumbrelapp {

namespace {

enum class Kind { Serial, Parallel };

// What a device URI says.
struct PortSettings {
    std::string path;
    unsigned baud = 9600;
    int stallSeconds = kDefaultStallSeconds;
};

// An open port: the device's descriptor and what the URI asked of it.
struct OpenPort {
    int fd = -1;
    int stallMs = 0;
    std::string path;   // the device file, or HOST:PORT of a network printer
    bool network = false;
};

// The open devices of these schemes, with the job each one prints (null
// while none), so that a write for a cancelled job can give up.
std::mutex g_devicesMutex;
std::map<pappl_device_t *, pappl_job_t *> g_devices;

bool jobCanceled(void *context) {
    auto *device = static_cast<pappl_device_t *>(context);
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    const auto found = g_devices.find(device);
    return found != g_devices.end() && found->second != nullptr && papplJobIsCanceled(found->second);
}

portio::CancelCheck cancelCheck(pappl_device_t *device) { return portio::CancelCheck{jobCanceled, device}; }

bool parseNumber(const std::string &text, long low, long high, long *value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::strtol(text.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

// Reads the URI of a port of `kind`; false with *error when it is no such URI.
bool parseUri(Kind kind, const char *uri, PortSettings *settings, std::string *error) {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        host[0] != '\0' || resource[0] != '/' || resource[1] == '\0' || resource[1] == '?') {
        *error = "a port's URI is " + std::string(kind == Kind::Serial ? "serial" : "parallel") +
                 ":///PATH (the device file)";
        return false;
    }
    std::string rest = resource;
    const std::size_t question = rest.find('?');
    settings->path = rest.substr(0, question);
    if (question == std::string::npos) return true;
    std::string options = rest.substr(question + 1);
    while (!options.empty()) {
        const std::size_t amp = options.find('&');
        const std::string option = options.substr(0, amp);
        options = amp == std::string::npos ? std::string() : options.substr(amp + 1);
        const std::size_t eq = option.find('=');
        const std::string name = option.substr(0, eq), value = eq == std::string::npos ? "" : option.substr(eq + 1);
        long number = 0;
        if (name == "baud" && kind == Kind::Serial) {
            if (!parseNumber(value, 50, 4000000, &number)) {
                *error = "baud is a number from 50 to 4000000";
                return false;
            }
            settings->baud = static_cast<unsigned>(number);
        } else if (name == "timeout") {
            if (!parseNumber(value, 1, 3600, &number)) {
                *error = "timeout is a number of seconds from 1 to 3600";
                return false;
            }
            settings->stallSeconds = static_cast<int>(number);
        } else {
            *error = "unknown option '" + name + "' (" +
                     (kind == Kind::Serial ? "baud and timeout are known)" : "timeout is known)");
            return false;
        }
    }
    return true;
}

bool openPort(Kind kind, pappl_device_t *device, const char *uri) try {
    PortSettings settings;
    std::string error;
    if (!parseUri(kind, uri, &settings, &error)) {
        papplDeviceError(device, "Bad device URI '%s': %s.", uri, error.c_str());
        return false;
    }
    auto port = std::make_unique<OpenPort>();
    port->stallMs = settings.stallSeconds * 1000;
    port->path = settings.path;
    port->fd = OpenComA(settings.path.c_str(), settings.baud);
    if (port->fd < 0) {
        papplDeviceError(device, "Unable to open %s: it is absent, in use or not permitted.", settings.path.c_str());
        return false;
    }
    if (!portio::isCharacterDevice(port->fd)) {
        // (A printer added before devices were checked at add.)
        portio::closePort(port->fd);
        papplDeviceError(device, "Unable to use %s: it is not a character device.", settings.path.c_str());
        return false;
    }
    if (!portio::prepare(port->fd)) {
        portio::closePort(port->fd);
        papplDeviceError(device, "Unable to use %s.", settings.path.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        g_devices[device] = nullptr;
    }
    papplDeviceSetData(device, port.release());
    return true;
} catch (...) {
    // No memory: nothing is open, as nothing allocates once the port is.
    papplDeviceError(device, "Unable to open '%s': no memory.", uri);
    return false;
}

// socket://HOST[:PORT][/][?timeout=SECONDS]: false with *error when it is no
// such URI.
bool parseSocketUri(const char *uri, std::string *host, int *port, int *stallSeconds, std::string *error) {
    char scheme[32], userpass[256], hostname[256], resource[1024];
    *port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, hostname,
                        sizeof hostname, port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        hostname[0] == '\0' || *port < 0 || *port > 65535) {
        *error = "a network printer's URI is socket://HOST[:PORT]";
        return false;
    }
    if (*port == 0) *port = 9100;
    *host = hostname;
    *stallSeconds = kDefaultStallSeconds;
    std::string rest = resource;
    const std::size_t question = rest.find('?');
    if (rest.substr(0, question) != "/" && !rest.substr(0, question).empty()) {
        *error = "a network printer's URI has no path";
        return false;
    }
    if (question == std::string::npos) return true;
    std::string options = rest.substr(question + 1);
    while (!options.empty()) {
        const std::size_t amp = options.find('&');
        const std::string option = options.substr(0, amp);
        options = amp == std::string::npos ? std::string() : options.substr(amp + 1);
        const std::size_t eq = option.find('=');
        const std::string name = option.substr(0, eq), value = eq == std::string::npos ? "" : option.substr(eq + 1);
        long number = 0;
        if (name != "timeout") {
            *error = "unknown option '" + name + "' (timeout is known)";
            return false;
        }
        if (!parseNumber(value, 1, 3600, &number)) {
            *error = "timeout is a number of seconds from 1 to 3600";
            return false;
        }
        *stallSeconds = static_cast<int>(number);
    }
    return true;
}

bool openSocket(pappl_device_t *device, const char *uri, const char * /*name*/) try {
    std::string host, error;
    int port = 0, stallSeconds = 0;
    if (!parseSocketUri(uri, &host, &port, &stallSeconds, &error)) {
        papplDeviceError(device, "Bad device URI '%s': %s.", uri, error.c_str());
        return false;
    }
    auto open = std::make_unique<OpenPort>();
    open->stallMs = stallSeconds * 1000;
    open->path = host + ":" + std::to_string(port);
    open->network = true;
    open->fd = portio::connectTo(host, port, open->stallMs, &error);
    if (open->fd < 0) {
        papplDeviceError(device, "Unable to open %s: %s.", open->path.c_str(), error.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        g_devices[device] = nullptr;
    }
    papplDeviceSetData(device, open.release());
    return true;
} catch (...) {
    papplDeviceError(device, "Unable to open '%s': no memory.", uri);
    return false;
}

// The device ID of a network printer, asked of its SNMP agent on UDP port
// 161 of the address the device is connected to.  The wait is bounded at
// kDeviceIdWaitMs: the add of a printer waits for it.
char *socketDeviceId(pappl_device_t *device, char *buffer, size_t bufsize) try {
    auto *port = static_cast<OpenPort *>(papplDeviceGetData(device));
    if (port == nullptr || !port->network || buffer == nullptr || bufsize == 0) return nullptr;
    std::string id, error;
    if (!snmp::QueryDeviceId(port->fd, 161, kDeviceIdWaitMs, &id, &error)) {
        papplDeviceError(device, "%s: no device ID over SNMP: %s.", port->path.c_str(), error.c_str());
        return nullptr;
    }
    // An ID longer than the buffer keeps its whole fields only.
    if (id.size() >= bufsize) {
        const std::size_t end = id.rfind(';', bufsize - 2);
        if (end == std::string::npos) {
            papplDeviceError(device, "%s: the device ID over SNMP is too long.", port->path.c_str());
            return nullptr;
        }
        id.resize(end + 1);
    }
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return buffer;
} catch (...) {
    return nullptr;
}

bool openSerial(pappl_device_t *device, const char *uri, const char * /*name*/) {
    return openPort(Kind::Serial, device, uri);
}

bool openParallel(pappl_device_t *device, const char *uri, const char * /*name*/) {
    return openPort(Kind::Parallel, device, uri);
}

void closeDevice(pappl_device_t *device) {
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        g_devices.erase(device);
    }
    auto *port = static_cast<OpenPort *>(papplDeviceGetData(device));
    if (port == nullptr) return;
    portio::closePort(port->fd);
    delete port;
    papplDeviceSetData(device, nullptr);
}

// The read and write callbacks run under PAPPL's C code: nothing may throw
// out of them (only the texts of errors allocate).
ssize_t readDevice(pappl_device_t *device, void *buffer, size_t bytes) try {
    auto *port = static_cast<OpenPort *>(papplDeviceGetData(device));
    if (port == nullptr) return -1;
    std::string error;
    const long n = portio::readSome(port->fd, buffer, bytes, kReadWaitMs, &error, port->network);
    if (n < 0) papplDeviceError(device, "%s: %s.", port->path.c_str(), error.c_str());
    return static_cast<ssize_t>(n);
} catch (...) {
    return -1;
}

// True when every byte went out; otherwise tells PAPPL why (a stalled
// printer or the system's error) and drops what the port still queues, so
// that no part of the failed job reaches the printer later.
bool settle(pappl_device_t *device, const OpenPort &port, portio::WriteOutcome outcome,
            const std::string &error) {
    switch (outcome) {
    case portio::WriteOutcome::Written:
        return true;
    case portio::WriteOutcome::Stalled:
        papplDeviceError(device, "%s: the printer took no data for %d seconds.", port.path.c_str(),
                         port.stallMs / 1000);
        break;
    case portio::WriteOutcome::Failed:
        papplDeviceError(device, "%s: %s.", port.path.c_str(), error.c_str());
        break;
    case portio::WriteOutcome::Canceled:
        papplDeviceError(device, "%s: the job was canceled while the printer took no data.", port.path.c_str());
        break;
    }
    portio::discardOutput(port.fd);
    return false;
}

ssize_t writeDevice(pappl_device_t *device, const void *buffer, size_t bytes) try {
    auto *port = static_cast<OpenPort *>(papplDeviceGetData(device));
    if (port == nullptr) return -1;
    portio::discardInput(port->fd);
    std::string error;
    const portio::WriteOutcome outcome =
        portio::writeAll(port->fd, buffer, bytes, port->stallMs, &error, cancelCheck(device));
    return settle(device, *port, outcome, error) ? static_cast<ssize_t>(bytes) : -1;
} catch (...) {
    return -1;
}

// Offers each port to PAPPL's callback; true when the callback asked to stop.
bool offerPorts(const std::vector<tavik::cli::PortEntry> &ports, const char *scheme, const char *kind,
                pappl_device_cb_t cb, void *data) {
    for (const tavik::cli::PortEntry &port : ports) {
        const std::string uri = std::string(scheme) + "://" + port.path;
        const std::string info = std::string(kind) + " " + port.name;
        if (cb(info.c_str(), uri.c_str(), "", data)) return true;
    }
    return false;
}

// Without memory for the list, no port is offered.
bool listSerial(pappl_device_cb_t cb, void *data, pappl_deverror_cb_t /*err_cb*/, void * /*err_data*/) try {
    return offerPorts(tavik::cli::listSerialPorts(), "serial", "Serial port", cb, data);
} catch (...) {
    return false;
}

bool listParallel(pappl_device_cb_t cb, void *data, pappl_deverror_cb_t /*err_cb*/, void * /*err_data*/) try {
    return offerPorts(tavik::cli::listParallelPorts(), "parallel", "Parallel port", cb, data);
} catch (...) {
    return false;
}

}  // namespace

bool DrainPortOutput(pappl_device_t *device) try {
    papplDeviceFlush(device);
    auto *port = static_cast<OpenPort *>(papplDeviceGetData(device));
    if (port == nullptr) return false;
    std::string error;
    return settle(device, *port, portio::drainOutput(port->fd, port->stallMs, &error, cancelCheck(device)),
                  error);
} catch (...) {
    return false;
}

bool CheckDeviceUri(const char *uri, std::string *fault) try {
    if (uri == nullptr) {
        *fault = "no device URI";
        return false;
    }
    const std::string text = uri;
    const bool serial = text.compare(0, 7, "serial:") == 0, parallel = text.compare(0, 9, "parallel:") == 0;
    if (text.compare(0, 7, "socket:") == 0) {
        std::string host;
        int port = 0, stallSeconds = 0;
        return parseSocketUri(uri, &host, &port, &stallSeconds, fault);
    }
    if (!serial && !parallel) return true;
    PortSettings settings;
    if (!parseUri(serial ? Kind::Serial : Kind::Parallel, uri, &settings, fault)) return false;
    bool character = false, terminal = false;
    if (!portio::examineDevice(settings.path, serial, &character, &terminal, fault)) return false;
    if (!character) {
        *fault = settings.path + " is not a character device (a " + (serial ? "serial" : "parallel") + " port)";
        return false;
    }
    if (serial && !terminal) {
        *fault = settings.path + " is not a serial port (no terminal device)";
        return false;
    }
    return true;
} catch (...) {
    *fault = "no memory";
    return false;
}

void SetDeviceJob(pappl_device_t *device, pappl_job_t *job) {
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    const auto found = g_devices.find(device);
    if (found != g_devices.end()) found->second = job;
}

void RegisterTavikSchemes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // PAPPL 1.3.1: its socket device writes with a write() that blocks
        // for as long as the printer takes nothing (a job, and a cancel of
        // it, held for ever), and its read waits 10 s.  A scheme cannot be
        // replaced once added, and PAPPL adds its own schemes only while its
        // table is empty: this socket scheme goes in first, then PAPPL's own
        // by its functions for that (its socket scheme is then refused as a
        // second one of that name).
        papplDeviceAddScheme("socket", PAPPL_DEVTYPE_SOCKET, /*list_cb*/ nullptr, openSocket, closeDevice,
                             readDevice, writeDevice, /*status_cb*/ nullptr, socketDeviceId);
        _papplDeviceAddFileScheme();
        _papplDeviceAddNetworkSchemes();
        _papplDeviceAddUSBScheme();
        papplDeviceAddScheme("serial", PAPPL_DEVTYPE_CUSTOM_LOCAL, listSerial, openSerial, closeDevice,
                             readDevice, writeDevice, /*status_cb*/ nullptr, /*id_cb*/ nullptr);
        papplDeviceAddScheme("parallel", PAPPL_DEVTYPE_CUSTOM_LOCAL, listParallel, openParallel, closeDevice,
                             readDevice, writeDevice, /*status_cb*/ nullptr, /*id_cb*/ nullptr);
    });
}

}  // namespace lumbrelapp
