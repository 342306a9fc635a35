// The USB virtual serial port driver: launch of the driver package installer,
// the watcher of its window and the naming of the new COM port.
#include "quorrel/serial_driver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "quorrel/driver_installer.h"
#include "quorrel/language.h"

namespace quorrel {

// Runs the driver package's installer and tells the user which COM port it created.
// BeginSerialDriverInstall records the serial ports, starts a timer and launches the installer;
// WatchSerialDriverInstaller, meant to run on each tick of that timer, looks for the installer's
// window and, at its final page, records the ports again and reports the added ones. The caller
// keeps both snapshots between the calls. The two globals here carry the watch state from tick to
// tick, so one watch can run at a time.
bool g_installerWindowSeen = false;
int g_installerPollCount = 0;

namespace {

const char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char kVirtualPortKey[] =
    "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002";
const char kVirtualPortParameters[] =
    "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002\\%s\\Device Parameters";
const char kInstallerTitle[] = "Portwick V2.1";
const char kInstallerPageClass[] = "#32770";
const char kInstallerPageTitle[] = "DPInst";

constexpr std::uint32_t kNameBufferSize = 256;
constexpr std::size_t kMaxCurrentDirectory = 256;
constexpr int kMaxVirtualPorts = 256;
constexpr std::uint32_t kSettleAfterFinalPageMs = 1000;

void StopWatching(System& sys, Window dialog) {
  sys.KillTimer(dialog, kSerialWatchTimerId);
  g_installerWindowSeen = false;
}

}  // namespace

// Opening the key comes before the clearing, so a false result leaves the caller's snapshot as it
// was.
bool SnapshotSerialPorts(System& sys, SerialPortSnapshot& snapshot) {
  Handle key = 0;
  if (sys.RegOpenKeyExA(kSerialCommKey, kKeyRead, key) != kErrorSuccess) {
    return false;
  }
  snapshot.entries.clear();
  for (std::uint32_t index = 0; index < kMaxSerialEntries; ++index) {
    char name[kNameBufferSize] = {};
    char data[kNameBufferSize] = {};
    // RegEnumValueA overwrites both sizes with the lengths it found, so they must be set to the
    // full buffer size again in each round.
    std::uint32_t nameSize = kNameBufferSize;
    std::uint32_t dataSize = kNameBufferSize;
    std::uint32_t type = 0;
    const long result =
        sys.RegEnumValueA(key, index, name, &nameSize, &type, data, &dataSize);
    // An entry too long for the buffers still counts as a port; stopping there would make the
    // count too low for the before-and-after comparison.
    if (result != kErrorSuccess && result != kErrorMoreData) break;
    name[kNameBufferSize - 1] = '\0';
    data[kNameBufferSize - 1] = '\0';
    snapshot.entries.push_back({name, data});
  }
  snapshot.count = static_cast<int>(snapshot.entries.size());
  sys.RegCloseKey(key);
  return true;
}

void LaunchSerialDriverInstaller(System& sys, Window dialog,
                                 const char* architecture) {
  std::string directory = sys.GetCurrentDirectoryA();
  if (directory.size() > kMaxCurrentDirectory) directory.clear();
  // Only the exact name "x64" selects the 64-bit installer; Itanium and unknown architectures get
  // the 32-bit one.
  const bool x64 = std::strcmp(architecture, kArchX64) == 0;
  const std::string program =
      directory + (x64 ? "\\Windows x64\\DPInst64.exe"
                       : "\\Windows NT x86\\DPInst32.exe");
  const std::string workingDirectory =
      directory + (x64 ? "\\Windows x64\\" : "\\Windows NT X86\\");
  sys.ShellExecuteA(dialog, "open", program.c_str(), nullptr,
                    workingDirectory.c_str(), kSwShow);
}

void BeginSerialDriverInstall(System& sys, Window dialog,
                              const char* architecture,
                              SerialPortSnapshot& before) {
  // The snapshot has to precede the launch, or the new port could already be in it. Without a
  // snapshot there is nothing to compare with, so the installer is launched unwatched.
  if (SnapshotSerialPorts(sys, before)) {
    g_installerWindowSeen = false;
    g_installerPollCount = 0;
    sys.SetTimer(dialog, kSerialWatchTimerId, kSerialWatchPeriodMs);
  }
  LaunchSerialDriverInstaller(sys, dialog, architecture);
}

void WatchSerialDriverInstaller(System& sys, Window dialog, LangId language,
                                SerialPortSnapshot& before,
                                SerialPortSnapshot& after) {
  const Window installer = sys.FindWindowA(nullptr, kInstallerTitle);
  if (installer) {
    g_installerWindowSeen = true;
    const Window finalPage = sys.FindWindowExA(
        installer, 0, kInstallerPageClass, kInstallerPageTitle);
    if (finalPage) {
      // The timer goes first: the message box below runs its own message loop, and a live timer
      // would bring further ticks in here while it is open.
      sys.KillTimer(dialog, kSerialWatchTimerId);
      sys.Sleep(kSettleAfterFinalPageMs);
      SnapshotSerialPorts(sys, after);
      if (after.count > before.count) {
        std::string result =
            ByLanguage(language, "生成的虚拟串口是：", "The created COM port is:");
        std::vector<std::string> portNames;
        ReadVirtualComPortNames(sys, portNames);
        // Entries from the old count upwards are taken as new. With 2 ports before and 3 after,
        // only entries[2] is examined, and it is shown if its data, say COM5, is also among the
        // USB device's port names.
        for (int i = before.count; i < after.count; ++i) {
          for (const std::string& port : portNames) {
            if (!port.empty() && after.entries[i].data == port) result += port + ";";
          }
        }
        sys.MessageBoxA(dialog, result.c_str(), kMessageCaption, kMbOk);
      }
      return;
    }
  } else if (g_installerWindowSeen) {
    // Closed before reaching its final page: the user cancelled it.
    StopWatching(sys, dialog);
    return;
  }

  // Still waiting for the window to appear.  Once it has been seen the user
  // may stay on its pages as long as they like, so only the polls before it
  // appears count; a window that never shows up ends the watch, and the user
  // is told.
  if (g_installerWindowSeen) return;
  if (++g_installerPollCount >= kSerialWatchPollLimit) {
    StopWatching(sys, dialog);
    g_installerPollCount = 0;
    sys.MessageBoxA(dialog,
                    ByLanguage(language, "驱动安装程序没有启动！",
                               "The driver installer did not start !"),
                    kMessageCaption, kMbOk);
  }
}

bool ReadVirtualComPortNames(System& sys, std::vector<std::string>& names) {
  names.clear();
  Handle key = 0;
  if (sys.RegOpenKeyExA(kVirtualPortKey, kKeyRead, key) != kErrorSuccess) {
    return false;
  }
  std::vector<std::string> instances;
  for (std::uint32_t index = 0; index < kMaxVirtualPorts; ++index) {
    char name[kNameBufferSize] = {};
    if (sys.RegEnumKeyA(key, index, name, kNameBufferSize) != kErrorSuccess) {
      break;
    }
    name[kNameBufferSize - 1] = '\0';
    instances.push_back(name);
  }
  sys.RegCloseKey(key);
  if (instances.empty()) return false;

  for (std::size_t i = 0; i < instances.size(); ++i) {
    char path[600];
    std::snprintf(path, sizeof path, kVirtualPortParameters,
                  instances[i].c_str());
    Handle parameters = 0;
    // An instance whose key cannot be opened ends the loop with false, but names already read stay
    // in the list.
    if (sys.RegOpenKeyExA(path, kKeyRead, parameters) != kErrorSuccess) {
      return false;
    }
    char port[kNameBufferSize] = {};
    std::uint32_t size = kNameBufferSize;
    std::uint32_t type = 0;
    if (sys.RegQueryValueExA(parameters, "PortName", &type, port, &size) ==
        kErrorSuccess) {
      port[kNameBufferSize - 1] = '\0';
      // The list is indexed by instance, so one without a PortName leaves an empty string when a
      // later one has it: no value, then COM4, gives {"", "COM4"}. The watcher skips the empty
      // ones.
      names.resize(i + 1);
      names[i] = port;
    }
    sys.RegCloseKey(parameters);
  }
  return true;
}

}  // namespace quorrel
