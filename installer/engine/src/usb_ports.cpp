// USB printer ports: the interface walk, the port report and the port ticket.
#include "quorrel/usb_ports.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "quorrel/language.h"

namespace quorrel {

// Finds the online USB printers of known vendors and reports or tries out their ports.
// WalkUsbPrinters enumerates the device interfaces, filters them by vendor and registry state and
// hands each printer's device path and port number to a callback. FindUsbPrinterPort stops at the
// first one; ReportUsbPrinterPorts goes through them all, starts a worker that writes a ticket
// straight to each device, then shows the list. The two globals are settings that this code reads
// and does not change.
bool g_skipLinkedCheck = false;
LangId g_reportLanguage = 0;

namespace {

const char* const kSupportedVendors[] = {"vid_067b", "vid_0416", "vid_1cbe",
                                         "vid_0483", "vid_0471", "vid_1FC9"};

const char kDeviceClassesKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
    "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\";

constexpr std::uint32_t kMaxInterfaces = 255;
constexpr std::uint32_t kDeviceInterfaceDataSize = 28;
constexpr int kTicketLineFeeds = 20;
constexpr unsigned kWorkerStartPauseMs = 10;

const char kHeaderChinese[] = "当前USB打印机的打印端口是：\r\n";
const char kHeaderEnglish[] = "Your USB printer's Port is :\r\n";
const char kNotFoundChinese[] = "USB打印机没有接入设备";
const char kNotFoundEnglish[] = "Have not found a USB printer device !";

// %19c pads the star to 19 columns, so with the star before it the row is 20 wide, like the line
// above. Both tickets must keep the order star, number, star, since one snprintf call fills
// either.
const char kTicketChinese[] =
    "********************\r\n*%19c\r\n* 您使用的当前打印 *\r\n* 机USB打印端口是  *\r\n"
    "*      USB%03d      *\r\n*%19c\r\n********************\r\n";
const char kTicketEnglish[] =
    "*************************\r\n*%24c\r\n* The current printer's *\r\n"
    "*  USBPrinter port is   *\r\n*        USB%03d         *\r\n*%24c\r\n"
    "********************\r\n";

bool CaseInsensitiveEqual(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // True only when both strings end together, so a mere prefix does not match.
  return *a == *b;
}

std::uint32_t ReadDword(const unsigned char* buffer) {
  return static_cast<std::uint32_t>(buffer[0]) |
         static_cast<std::uint32_t>(buffer[1]) << 8 |
         static_cast<std::uint32_t>(buffer[2]) << 16 |
         static_cast<std::uint32_t>(buffer[3]) << 24;
}

// Walks the present USB printer interfaces and calls `found` with the device
// path and port number of every online supported printer until it returns
// false.  Returns false when the device set or a detail read failed.
bool WalkUsbPrinters(
    System& sys,
    const std::function<bool(const std::string&, std::uint32_t)>& found) {
  const Handle set = sys.SetupDiGetClassDevsA(
      kGuidDevinterfaceUsbPrint, kDigcfPresent | kDigcfDeviceInterface);
  if (set == kInvalidHandle) return false;

  for (std::uint32_t index = 0; index < kMaxInterfaces; ++index) {
    DeviceInterfaceData data;
    // SetupAPI refuses the structure unless its size is filled in beforehand.
    data.cbSize = kDeviceInterfaceDataSize;
    if (!sys.SetupDiEnumDeviceInterfaces(set, kGuidDevinterfaceUsbPrint, index,
                                         data)) {
      break;
    }
    if (data.flags != kSpintActive) continue;

    std::string devicePath;
    // A failed detail read ends the whole walk with false, while a failed registry read below
    // skips just that device. Printers already passed to the callback stay reported.
    if (!sys.SetupDiGetDeviceInterfaceDetailA(set, data, devicePath)) {
      sys.SetupDiDestroyDeviceInfoList(set);
      return false;
    }
    if (!IsSupportedVendor(devicePath.c_str())) continue;

    unsigned char value[kUsbValueBufferSize];
    if (!g_skipLinkedCheck) {
      if (!ReadDeviceClassValue(sys, devicePath.c_str(), "Control", "Linked",
                                value)) {
        sys.OutputDebugStringA("read regkey failed");
        continue;
      }
      if (value[0] == 0) {
        sys.OutputDebugStringA("print is off-line");
        continue;
      }
    }
    if (!ReadDeviceClassValue(sys, devicePath.c_str(), "Device Parameters",
                              "Port Number", value)) {
      sys.OutputDebugStringA("read regkey failed");
      continue;
    }
    // A callback that stops the walk is not a failure: true is still returned.
    if (!found(devicePath, ReadDword(value))) break;
  }
  sys.SetupDiDestroyDeviceInfoList(set);
  return true;
}

}  // namespace

bool IsSupportedVendor(const char* devicePath) {
  if (std::strlen(devicePath) < 16) return false;
  char vendor[9];
  std::memcpy(vendor, devicePath + 8, 8);
  vendor[8] = '\0';
  for (const char* supported : kSupportedVendors) {
    if (CaseInsensitiveEqual(vendor, supported)) return true;
  }
  return false;
}

bool ReadDeviceClassValue(System& sys, const char* devicePath,
                          const char* subKey, const char* valueName,
                          unsigned char* buffer) {
  std::string key = kDeviceClassesKey;
  for (const char* c = devicePath; *c; ++c) key += *c == '\\' ? '#' : *c;
  key += "\\#\\";
  key += subKey;

  Handle handle = 0;
  if (sys.RegOpenKeyExA(key.c_str(), kKeyRead, handle) != kErrorSuccess) {
    sys.OutputDebugStringA("打开键失败");
    return false;
  }
  // Zeroed so that a value shorter than four bytes still gives ReadDword defined bytes. The
  // caller's buffer must have kUsbValueBufferSize bytes.
  std::memset(buffer, 0, kUsbValueBufferSize);
  std::uint32_t size = kUsbValueBufferSize;
  std::uint32_t type = 0;
  if (sys.RegQueryValueExA(handle, valueName, &type, buffer, &size) !=
      kErrorSuccess) {
    sys.OutputDebugStringA("读取键失败");
    sys.RegCloseKey(handle);
    return false;
  }
  char line[32];
  std::snprintf(line, sizeof line, "USB00%d", buffer[0]);
  sys.OutputDebugStringA(line);
  sys.RegCloseKey(handle);
  return true;
}

bool FindUsbPrinterPort(System& sys, char* portName) {
  bool found = false;
  WalkUsbPrinters(sys, [&](const std::string&, std::uint32_t port) {
    // The caller's buffer needs 16 bytes. Port 3 gives USB003, and the largest 32-bit number takes
    // 13 characters and the terminator. Without a printer the buffer stays untouched.
    std::snprintf(portName, 16, "USB%03u", static_cast<unsigned>(port));
    found = true;
    return false;
  });
  return found;
}

std::string UsbPortTicket(LangId language, unsigned portNumber) {
  char ticket[400];
  std::snprintf(ticket, sizeof ticket,
                IsChineseUi(language) ? kTicketChinese : kTicketEnglish, '*',
                portNumber, '*');
  std::string job = ticket;
  job.append(kTicketLineFeeds, '\n');
  job += "\x1D\x56\x01";
  return job;
}

bool WriteRawToUsbPrinter(System& sys, const char* devicePath,
                          const void* data, std::size_t size) {
  // Share mode 0 asks for sole use of the device, so the open fails while another program holds
  // it.
  const Handle device = sys.CreateFileA(devicePath, kGenericRead | kGenericWrite,
                                        0, kOpenExisting, 0);
  if (device == kInvalidHandle) {
    sys.OutputDebugStringA("open usb device failed !");
    return false;
  }
  std::uint32_t written = 0;
  // A short write counts as failure even if WriteFile succeeds.
  const bool ok = sys.WriteFile(device, data, static_cast<std::uint32_t>(size),
                                &written) &&
                  written == size;
  sys.OutputDebugStringA(ok ? "print scuessful !" : "print failed !");
  sys.CloseHandle(device);
  return ok;
}

const char* UsbPrinterNotFoundText(LangId language) {
  return ByLanguage(language, kNotFoundChinese, kNotFoundEnglish);
}

bool ReportUsbPrinterPorts(System& sys) {
  const LangId language = g_reportLanguage;
  const char* header = ByLanguage(language, kHeaderChinese, kHeaderEnglish);
  std::string report = header;

  const bool walked =
      WalkUsbPrinters(sys, [&](const std::string& devicePath, std::uint32_t port) {
        char line[32];
        std::snprintf(line, sizeof line, "\tUSB%03u ;\r\n",
                      static_cast<unsigned>(port));
        report += line;
        // The worker owns its own copies; the walk's buffers go at once.
        std::string job = UsbPortTicket(language, port);
        std::string path = devicePath;
        // The worker may outlive this call, so it takes the path and ticket by value; sys is held
        // by reference and must outlive every worker.
        sys.StartWorker([&sys, path = std::move(path), job = std::move(job)] {
          WriteRawToUsbPrinter(sys, path.c_str(), job.data(), job.size());
        });
        sys.Sleep(kWorkerStartPauseMs);
        return true;
      });
  // No box is shown for a failed walk, though workers already started still run.
  if (!walked) return false;

  // No line was added to the header, so no printer was found.
  if (report == kHeaderChinese || report == kHeaderEnglish) {
    sys.OutputDebugStringA(kNotFoundChinese);
    sys.MessageBoxA(0, UsbPrinterNotFoundText(language), kMessageCaption, kMbOk);
    return false;
  }
  sys.OutputDebugStringA(report.c_str());
  sys.MessageBoxA(0, report.c_str(), kMessageCaption, kMbOk);
  return true;
}

}  // namespace quorrel
