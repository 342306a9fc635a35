// The in-memory machine's state, shared by the files that model its services
// (one file each: clock and timers, files, spooler, registry, SetupAPI and
// USB, windows and message boxes, graphics).  Private to memory/.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorrel/memory_machine.h"

namespace quorrel {
namespace memory {

// Windows error codes the model sets that the engine's interface does not name.
constexpr long kErrorPathNotFound = 3;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorSharingViolation = 32;
constexpr long kErrorFileExists = 80;
constexpr long kErrorInsufficientBuffer = 122;
constexpr long kErrorInvalidLevel = 124;
constexpr long kRpcServerUnavailable = 1722;
constexpr long kErrorInvalidUserBuffer = 1784;
constexpr long kErrorInvalidPrinterName = 1801;
constexpr long kErrorInvalidEnvironment = 1805;

// The registry key of the USB printing class's device interfaces.
constexpr char kDeviceClassesKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
    "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\";

// Paths, keys, titles and names compare ignoring ASCII letter case.
inline std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

inline bool SameText(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

inline std::string Text(const char* text) { return text ? text : ""; }

inline std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

inline std::string LeafOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace memory

struct MemoryMachine::State {
  // System information.
  std::uint16_t architecture = kArchIntel;
  std::uint32_t major = 10, minor = 0;
  bool versionFails = false;
  LangId language = kLangEnglishUs;
  std::uint32_t lastError = 0;
  Handle nextHandle = 0x100;

  // Clock, timers and workers (clock.cpp).
  SystemTime baseTime{2024, 1, 1, 1, 0, 0, 0, 0};
  std::uint64_t now = 0;
  struct Timer {
    unsigned period;
    std::uint64_t due;
    std::uint64_t order;
  };
  std::map<std::pair<Window, unsigned>, Timer> timers;
  std::uint64_t timerOrder = 0;
  std::map<Window, std::function<void(unsigned)>> timerHandlers;
  std::multimap<std::uint64_t, std::function<void()>> events;
  bool workersDeferred = false;
  std::vector<std::function<void()>> pendingWorkers;
  std::vector<std::uint32_t> sleeps;

  // Files, by lower-case full path (files.cpp).
  struct File {
    std::string path;
    std::string content;
  };
  std::string currentDirectory = "C:\\Setup";
  std::map<std::string, File> files;
  std::set<std::string> directories;  // lower-case
  std::set<std::string> failingCopyTargets;
  std::map<Handle, std::string> openFiles;  // handle -> lower path

  // Spooler (spooler.cpp).
  std::vector<std::string> ports{"LPT1:", "LPT2:", "LPT3:", "COM1:", "FILE:"};
  std::vector<DriverRecord> drivers;
  std::vector<PrinterRecord> printers;
  std::string defaultPrinter;
  std::uint32_t addDriverError = 0, addPrinterError = 0, setDefaultPrinterError = 0;
  bool enumFails = false, driverDirFails = false;
  std::set<Handle> printerHandles;

  // Registry, by lower-case key path (registry.cpp).
  struct Value {
    std::string name;
    std::uint32_t type;
    std::string bytes;
  };
  struct Key {
    std::string path;
    std::vector<Value> values;
  };
  std::map<std::string, Key> keys;
  std::map<Handle, std::string> openKeys;

  // USB printers and device sets (usb.cpp).
  struct UsbDevice {
    std::string path;
    std::uint32_t flags;
    std::string output;
    bool openFails = false;
    bool present = true;
  };
  std::vector<UsbDevice> usb;
  bool classDevsFails = false, detailFails = false;
  std::map<Handle, std::vector<std::string>> deviceSets;

  // Windows, message boxes and the shell (windows.cpp).
  struct Win {
    std::string className, title;
    Window parent;
    bool open;
  };
  std::map<Window, Win> windows;
  std::vector<Window> windowOrder;
  std::uint64_t messageBoxDwell = 0;
  std::function<int(const MessageBoxRecord&)> messageBoxHandler;
  std::function<void(const ShellExecuteRecord&)> shellExecuteHandler;
  std::vector<MessageBoxRecord> messageBoxes;
  std::vector<ShellExecuteRecord> shellExecutes;
  std::vector<SentMessageRecord> sentMessages;

  // Graphics (graphics.cpp).
  std::map<Bitmap, std::pair<int, int>> bitmaps;
  struct DcState {
    bool memory;
    std::string printer;
    Bitmap selected = 0;
    int document = -1;
  };
  std::map<Dc, DcState> dcs;
  std::vector<GdiCall> gdiCalls;
  std::vector<PrintedDocument> documents;

  // Records of every service.
  std::vector<std::string> debugOutput;
  std::vector<std::string> calls;

  Handle NewHandle() {
    nextHandle += 4;
    return nextHandle;
  }

  bool Fail(long error) {
    lastError = static_cast<std::uint32_t>(error);
    return false;
  }

  void Log(const char* name, const char* argument = nullptr) {
    calls.push_back(argument ? std::string(name) + " " + argument : name);
  }

  // clock.cpp
  void RunClock(std::uint64_t until, bool fireTimers);

  // files.cpp
  std::string FullPath(std::string path) const;
  void AddDirectories(const std::string& path);
  bool DirectoryExists(const std::string& fullPath) const;
  void PutFile(const std::string& fullPath, const std::string& content);

  // spooler.cpp
  const PrinterRecord* FindPrinter(const std::string& name) const;
  std::string NativeEnvironment() const;

  // registry.cpp
  static std::string KeyPath(std::string path);
  Key& MakeKey(const std::string& rawPath);
  std::vector<std::string> SubkeyNames(const std::string& lowerPath) const;
  Key* OpenKey(Handle handle);

  // usb.cpp
  UsbDevice* FindUsb(const std::string& path);

  // windows.cpp
  bool WindowMatches(const Win& win, const char* className,
                     const char* title) const;
};

}  // namespace quorrel
