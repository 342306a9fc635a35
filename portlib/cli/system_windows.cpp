// The command's system services on Windows: wide arguments and file names
// turned into UTF-8, a UTF-8 console, USB printers through SetupAPI's USB
// printer interface class (as the library finds them), serial and parallel
// ports from the system's DOS device names.
#include "system.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <setupapi.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>

namespace tavik::cli {

namespace {

// {28D78FAD-5A12-11D1-AE5B-0000F803A8C2}, the USB printer interface class.
const GUID kUsbPrintInterface = {0x28d78fad, 0x5a12, 0x11d1,
                                 {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

// Two calls do the work: the first only measures, the second fills a string of exactly that size.
// The length is passed explicitly, so no terminating zero is counted or stored. If measuring
// fails, size is 0 and the result is empty.
std::string toUtf8(const std::wstring& text) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                            nullptr, nullptr);
    return out;
}

// The counterpart of toUtf8, with the same measure-then-fill steps and the same empty result for
// empty or unconvertible text.
std::wstring toWide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Everything a file delivers until its end; false with the reason when a
// read fails or the bytes do not fit in memory.
bool readAll(std::FILE* file, std::string* bytes, std::string* reason) {
    char buffer[65536];
    bytes->clear();
    try {
        std::size_t n;
        // Cleared so that a nonzero errno after the loop comes from the reading and not from an
        // earlier call.
        errno = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
    } catch (const std::bad_alloc&) {
        bytes->clear();
        *reason = "too large for memory";
        return false;
    }
    // fread returns 0 both at the end and on a failure; only ferror tells them apart.
    if (std::ferror(file) == 0) return true;
    *reason = errno != 0 ? std::strerror(errno) : "read error";
    return false;
}

// The hexadecimal number of four digits after `key` ("vid_") in a device
// path, compared without regard to case; false when it is not there.
bool idAfter(const std::wstring& path, const wchar_t* key, unsigned* id) {
    std::wstring lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    // `key` must be lower case and four characters long: the digits are taken from at + 4 to at +
    // 7, so a path that ends sooner is refused.
    const std::size_t at = lower.find(key);
    if (at == std::wstring::npos || at + 8 > lower.size()) return false;
    // For "vid_0483" the value grows 0, 4, 72, 1155, which is 0x0483. `id` is written only after
    // all four digits have passed.
    unsigned value = 0;
    for (std::size_t i = at + 4; i < at + 8; ++i) {
        const wchar_t c = lower[i];
        if (c >= L'0' && c <= L'9') value = value * 16 + static_cast<unsigned>(c - L'0');
        else if (c >= L'a' && c <= L'f') value = value * 16 + static_cast<unsigned>(c - L'a' + 10);
        else return false;
    }
    *id = value;
    return true;
}

// DOS device names of the form PREFIX and a number (COM3, LPT1), in order.
std::vector<PortEntry> dosDevices(const wchar_t* prefix) {
    // Without a device name the query returns all names, each ended by a zero, with an empty name
    // closing the list. The buffer doubles while it is too small, up to 2^24 characters; any other
    // failure leaves length 0 and the result empty.
    std::vector<wchar_t> names(65536);
    DWORD length = 0;
    while ((length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 24)) {
        names.resize(names.size() * 2);
    }
    std::vector<std::pair<unsigned long, PortEntry>> found;
    const std::size_t prefixLength = wcslen(prefix);
    for (const wchar_t* name = names.data(); length > 0 && *name != L'\0'; name += wcslen(name) + 1) {
        // The comparison stops at the end of a shorter name, so name[prefixLength] is read only
        // when the whole prefix matched. "COM" alone has no number and is dropped.
        if (_wcsnicmp(name, prefix, prefixLength) != 0 || name[prefixLength] == L'\0') continue;
        wchar_t* end = nullptr;
        const unsigned long number = wcstoul(name + prefixLength, &end, 10);
        // wcstoul would also take leading spaces or a sign, hence the test of the first character.
        // COM3 stays with number 3, COM3x goes.
        if (*end != L'\0' || name[prefixLength] < L'0' || name[prefixLength] > L'9') continue;
        // Zeroed beforehand because the query's result is not checked: if it writes nothing, the
        // port is still listed, with an empty target.
        wchar_t target[1024] = {};
        QueryDosDeviceW(name, target, 1024);
        found.push_back({number, {toUtf8(name), toUtf8(target)}});
    }
    // Sorting by number puts COM10 after COM9, which sorting by name would not.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PortEntry> ports;
    for (auto& entry : found) ports.push_back(entry.second);
    return ports;
}

}  // namespace

// The given arguments are ignored because they come in the ANSI code page; the wide command line
// keeps every character.
std::vector<std::string> startProgram(int, char**) {
    SetConsoleOutputCP(CP_UTF8);
    // In text mode the C library would turn CR LF into LF and stop at Ctrl-Z, which would alter a
    // print job read from standard input.
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        // Starts at 1 because the first entry is the program itself. The whole array is one block,
        // released by a single LocalFree.
        for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
        LocalFree(wide);
    }
    return arguments;
}

bool readFile(const std::string& path, std::string* bytes, std::string* reason) {
    const std::wstring wide = toWide(path);
    std::FILE* file = _wfopen(wide.c_str(), L"rb");
    if (file == nullptr) {
        // A folder cannot be opened as a file; the C library calls that
        // "Permission denied", which would mislead.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        *reason = folder ? "Is a directory" : std::strerror(errno);
        return false;
    }
    const bool ok = readAll(file, bytes, reason);
    std::fclose(file);
    return ok;
}

bool readStandardInput(std::string* bytes, std::string* reason) { return readAll(stdin, bytes, reason); }

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    // The call succeeds only for a console handle, so a file or pipe gives false.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool resolveHost(const std::string& name, unsigned int* address) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Kept in a variable so that both outcomes reach WSACleanup, which must match the successful
    // WSAStartup.
    bool found = false;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
        *address = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(result);
        found = true;
    }
    WSACleanup();
    return found;
}

std::vector<UsbPrinterEntry> listUsbPrinters() {
    std::vector<UsbPrinterEntry> printers;
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbPrintInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return printers;
    // The enumeration has no count; it ends when the call for the next index fails. The index
    // advances on `continue` too, so a skipped interface cannot stall the loop.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbPrintInterface, index, &item)) break;
        if (item.Flags != SPINT_ACTIVE) continue;   // the library passes over the others too
        DWORD size = 0;
        // This call is made without a buffer just to learn the size needed; its failure is
        // expected and size is what counts.
        SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<unsigned char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // This is the size of the fixed structure, not of the buffer; the call rejects any other
        // value.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        UsbPrinterEntry printer;
        if (SetupDiGetDeviceInterfaceDetailW(set, &item, detail, size, nullptr, nullptr)) {
            const std::wstring path(detail->DevicePath);
            printer.path = toUtf8(path);
            printer.idsKnown = idAfter(path, L"vid_", &printer.vendorId) &&
                               idAfter(path, L"pid_", &printer.productId);
        }
        // Also reached when the details could not be read; the entry then keeps its initial
        // values.
        printers.push_back(printer);
    }
    SetupDiDestroyDeviceInfoList(set);
    return printers;
}

std::vector<PortEntry> listSerialPorts() { return dosDevices(L"COM"); }
std::vector<PortEntry> listParallelPorts() { return dosDevices(L"LPT"); }

}  // namespace tavik::cli
