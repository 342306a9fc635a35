// The in-memory Windows machine used by the tests.
#include "quorrel/memory_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace quorrel {

namespace {

constexpr long kErrorPathNotFound = 3;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorSharingViolation = 32;
constexpr long kErrorFileExists = 80;
constexpr long kErrorInsufficientBuffer = 122;
constexpr long kErrorInvalidLevel = 124;
constexpr long kErrorInvalidPrinterName = 1801;
constexpr long kErrorInvalidEnvironment = 1805;
constexpr long kErrorInvalidUserBuffer = 1784;
constexpr long kRpcServerUnavailable = 1722;

const char kDeviceClassesKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
    "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\";
const char kUsbPrintGuidText[] = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool SameText(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

std::string Text(const char* text) { return text ? text : ""; }

bool SameGuid(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, 8) == 0;
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Days since 1970-01-01 of a civil date, and back.
long long DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

GdiCall NewGdiCall(const char* op, Dc dc) {
  GdiCall call;
  call.op = op;
  call.dc = dc;
  return call;
}

}  // namespace

struct MemoryMachine::State {
  // System.
  std::uint16_t architecture = kArchIntel;
  std::uint32_t major = 10, minor = 0;
  bool versionFails = false;
  LangId language = kLangEnglishUs;
  SystemTime baseTime{2024, 1, 1, 1, 0, 0, 0, 0};
  std::uint64_t now = 0;
  std::string currentDirectory = "C:\\Setup";
  std::uint32_t lastError = 0;
  Handle nextHandle = 0x100;

  // Files: by lower-case full path.
  struct File {
    std::string path;
    std::string content;
  };
  std::map<std::string, File> files;
  std::set<std::string> directories;  // lower-case
  std::set<std::string> failingCopyTargets;
  std::map<Handle, std::string> openFiles;  // handle -> lower path

  // Spooler.
  std::vector<std::string> ports{"LPT1:", "LPT2:", "LPT3:", "COM1:", "FILE:"};
  std::vector<DriverRecord> drivers;
  std::vector<PrinterRecord> printers;
  std::string defaultPrinter;
  std::uint32_t addDriverError = 0, addPrinterError = 0;
  bool enumFails = false, driverDirFails = false;
  std::set<Handle> printerHandles;

  // Registry: by lower-case key path.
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

  // USB printers.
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

  // Windows and timers.
  struct Win {
    std::string className, title;
    Window parent;
    bool open;
  };
  std::map<Window, Win> windows;
  std::vector<Window> windowOrder;
  struct Timer {
    unsigned period;
    std::uint64_t due;
    std::uint64_t order;
  };
  std::map<std::pair<Window, unsigned>, Timer> timers;
  std::uint64_t timerOrder = 0;
  std::map<Window, std::function<void(unsigned)>> timerHandlers;
  std::multimap<std::uint64_t, std::function<void()>> events;

  // Graphics.
  std::map<Bitmap, std::pair<int, int>> bitmaps;
  struct DcState {
    bool memory;
    std::string printer;
    Bitmap selected = 0;
    int document = -1;
  };
  std::map<Dc, DcState> dcs;

  // Workers.
  bool workersDeferred = false;
  std::uint64_t messageBoxDwell = 0;
  std::vector<std::function<void()>> pendingWorkers;

  std::function<int(const MessageBoxRecord&)> messageBoxHandler;
  std::function<void(const ShellExecuteRecord&)> shellExecuteHandler;

  // Records.
  std::vector<MessageBoxRecord> messageBoxes;
  std::vector<std::string> debugOutput;
  std::vector<std::uint32_t> sleeps;
  std::vector<ShellExecuteRecord> shellExecutes;
  std::vector<SentMessageRecord> sentMessages;
  std::vector<GdiCall> gdiCalls;
  std::vector<PrintedDocument> documents;
  std::vector<std::string> calls;

  Handle NewHandle() {
    nextHandle += 4;
    return nextHandle;
  }

  std::string FullPath(std::string path) const {
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.size() >= 2 && path[1] == ':') {
      // absolute with a drive
    } else if (path.rfind("\\\\", 0) == 0) {
      // device or network path
    } else if (!path.empty() && path[0] == '\\') {
      path = currentDirectory.substr(0, 2) + path;
    } else {
      path = currentDirectory + "\\" + path;
    }
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
  }

  void AddDirectories(const std::string& path) {
    for (std::string dir = ParentOf(path); !dir.empty(); dir = ParentOf(dir)) {
      directories.insert(Lower(dir));
    }
  }

  bool DirectoryExists(const std::string& fullPath) const {
    return directories.count(Lower(fullPath)) != 0 ||
           (fullPath.size() == 2 && fullPath[1] == ':');
  }

  void PutFile(const std::string& fullPath, const std::string& content) {
    files[Lower(fullPath)] = File{fullPath, content};
    AddDirectories(fullPath);
  }

  static std::string KeyPath(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
  }

  Key& MakeKey(const std::string& rawPath) {
    const std::string path = KeyPath(rawPath);
    for (std::string p = ParentOf(path); !p.empty(); p = ParentOf(p)) {
      keys.emplace(Lower(p), Key{p, {}});
    }
    return keys.emplace(Lower(path), Key{path, {}}).first->second;
  }

  std::vector<std::string> SubkeyNames(const std::string& lowerPath) const {
    std::vector<std::string> names;
    const std::string prefix = lowerPath + "\\";
    for (auto it = keys.lower_bound(prefix);
         it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
      if (it->first.find('\\', prefix.size()) == std::string::npos) {
        names.push_back(LeafOf(it->second.path));
      }
    }
    return names;
  }

  Key* OpenKey(Handle handle) {
    auto it = openKeys.find(handle);
    if (it == openKeys.end()) return nullptr;
    auto key = keys.find(it->second);
    return key == keys.end() ? nullptr : &key->second;
  }

  UsbDevice* FindUsb(const std::string& path) {
    for (UsbDevice& device : usb) {
      if (SameText(device.path, path)) return &device;
    }
    return nullptr;
  }

  const PrinterRecord* FindPrinter(const std::string& name) const {
    for (const PrinterRecord& printer : printers) {
      if (SameText(printer.name, name)) return &printer;
    }
    return nullptr;
  }

  std::string NativeEnvironment() const {
    return architecture == kArchAmd64 ? "Windows x64" : "Windows NT x86";
  }

  bool Fail(long error) {
    lastError = static_cast<std::uint32_t>(error);
    return false;
  }

  void Log(const char* name, const char* argument = nullptr) {
    calls.push_back(argument ? std::string(name) + " " + argument : name);
  }

  bool WindowMatches(const Win& win, const char* className, const char* title) const {
    return win.open && (!className || SameText(win.className, className)) &&
           (!title || SameText(win.title, title));
  }

  // Moves the clock to `until`, running due events and, when asked, timers
  // (events first when both are due at the same moment).
  void RunClock(std::uint64_t until, bool fireTimers) {
    for (;;) {
      const bool eventDue = !events.empty() && events.begin()->first <= until;
      const Timer* best = nullptr;
      std::pair<Window, unsigned> bestKey{};
      if (fireTimers) {
        for (const auto& [key, timer] : timers) {
          if (timer.due > until) continue;
          if (!best || timer.due < best->due ||
              (timer.due == best->due && timer.order < best->order)) {
            best = &timer;
            bestKey = key;
          }
        }
      }
      if (!eventDue && !best) break;
      if (eventDue && (!best || events.begin()->first <= best->due)) {
        now = std::max(now, events.begin()->first);
        auto event = std::move(events.begin()->second);
        events.erase(events.begin());
        event();
        continue;
      }
      // A late timer fires once, as queued timer messages coalesce.
      now = std::max(now, best->due);
      timers[bestKey].due = now + (best->period ? best->period : 1);
      auto handler = timerHandlers.find(bestKey.first);
      if (handler != timerHandlers.end() && handler->second) {
        auto copy = handler->second;
        copy(bestKey.second);
      }
    }
    now = std::max(now, until);
  }
};

MemoryMachine::MemoryMachine() : s_(std::make_unique<State>()) {
  s_->directories.insert(Lower(s_->currentDirectory));
  for (const char* env : {"Windows NT x86", "Windows x64"}) {
    const std::string dir = DriverDirectory(env);
    s_->directories.insert(Lower(dir));
    s_->directories.insert(Lower(dir + "\\3"));
    s_->AddDirectories(dir);
  }
  s_->MakeKey("HARDWARE\\DEVICEMAP");
  s_->MakeKey(std::string(kDeviceClassesKey));
}

MemoryMachine::~MemoryMachine() = default;

// ---------- setting up ----------

void MemoryMachine::SetNativeArchitecture(std::uint16_t architecture) {
  s_->architecture = architecture;
}
void MemoryMachine::SetVersion(std::uint32_t major, std::uint32_t minor) {
  s_->major = major;
  s_->minor = minor;
}
void MemoryMachine::SetVersionQueryFails(bool fails) { s_->versionFails = fails; }
void MemoryMachine::SetUiLanguage(LangId language) { s_->language = language; }
void MemoryMachine::SetLocalTime(const SystemTime& time) { s_->baseTime = time; }
void MemoryMachine::SetCurrentDirectory(const std::string& path) {
  s_->currentDirectory = s_->FullPath(path);
  s_->directories.insert(Lower(s_->currentDirectory));
  s_->AddDirectories(s_->currentDirectory);
}

void MemoryMachine::AddFile(const std::string& path, const std::string& content) {
  s_->PutFile(s_->FullPath(path), content);
}

void MemoryMachine::AddPackageFiles(const std::string& folder,
                                    const std::vector<std::string>& names) {
  for (const std::string& name : names) AddFile(folder + "\\" + name, name);
  s_->directories.insert(Lower(s_->FullPath(folder)));
}

bool MemoryMachine::HasFile(const std::string& path) const {
  return s_->files.count(Lower(s_->FullPath(path))) != 0;
}

std::string MemoryMachine::FileContent(const std::string& path) const {
  auto it = s_->files.find(Lower(s_->FullPath(path)));
  return it == s_->files.end() ? std::string() : it->second.content;
}

void MemoryMachine::RemoveFile(const std::string& path) {
  s_->files.erase(Lower(s_->FullPath(path)));
}

std::vector<std::string> MemoryMachine::FilesIn(const std::string& folder) const {
  const std::string dir = Lower(s_->FullPath(folder));
  std::vector<std::string> names;
  for (const auto& [key, file] : s_->files) {
    if (ParentOf(key) == dir) names.push_back(LeafOf(file.path));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string MemoryMachine::DriverDirectory(const std::string& environment) {
  const std::string base = "C:\\Windows\\system32\\spool\\drivers\\";
  if (SameText(environment, "Windows x64")) return base + "x64";
  if (SameText(environment, "Windows NT x86")) return base + "W32X86";
  return std::string();
}

void MemoryMachine::FailCopyTo(const std::string& path) {
  s_->failingCopyTargets.insert(Lower(s_->FullPath(path)));
}

void MemoryMachine::AddPort(const std::string& port) { s_->ports.push_back(port); }

void MemoryMachine::AddPrinter(const std::string& name, const std::string& driver,
                               const std::string& port) {
  PrinterRecord printer;
  printer.name = name;
  printer.driverName = driver;
  printer.portName = port;
  printer.printProcessor = "WinPrint";
  printer.datatype = "RAW";
  printer.attributes = kPrinterAttributeLocal;
  s_->printers.push_back(printer);
}

void MemoryMachine::AddDriver(const DriverRecord& driver) {
  auto& drivers = s_->drivers;
  drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                               [&](const DriverRecord& d) {
                                 return SameText(d.name, driver.name) &&
                                        SameText(d.environment, driver.environment);
                               }),
                drivers.end());
  drivers.push_back(driver);
}

void MemoryMachine::SetAddPrinterDriverError(std::uint32_t error) {
  s_->addDriverError = error;
}
void MemoryMachine::SetAddPrinterError(std::uint32_t error) {
  s_->addPrinterError = error;
}
void MemoryMachine::SetEnumPrintersFails(bool fails) { s_->enumFails = fails; }
void MemoryMachine::SetDriverDirectoryFails(bool fails) {
  s_->driverDirFails = fails;
}

void MemoryMachine::CreateRegistryKey(const std::string& key) { s_->MakeKey(key); }

void MemoryMachine::SetRegistryValue(const std::string& key,
                                     const std::string& name, std::uint32_t type,
                                     const std::string& bytes) {
  State::Key& k = s_->MakeKey(key);
  for (State::Value& value : k.values) {
    if (SameText(value.name, name)) {
      value.type = type;
      value.bytes = bytes;
      return;
    }
  }
  k.values.push_back({name, type, bytes});
}

void MemoryMachine::SetRegistryString(const std::string& key,
                                      const std::string& name,
                                      const std::string& value) {
  SetRegistryValue(key, name, kRegSz, value + std::string(1, '\0'));
}

void MemoryMachine::SetRegistryDword(const std::string& key,
                                     const std::string& name,
                                     std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  SetRegistryValue(key, name, kRegDword, bytes);
}

void MemoryMachine::DeleteRegistryValue(const std::string& key,
                                        const std::string& name) {
  auto it = s_->keys.find(Lower(State::KeyPath(key)));
  if (it == s_->keys.end()) return;
  auto& values = it->second.values;
  values.erase(std::remove_if(values.begin(), values.end(),
                              [&](const State::Value& v) { return SameText(v.name, name); }),
               values.end());
}

void MemoryMachine::DeleteRegistryKey(const std::string& key) {
  const std::string lower = Lower(State::KeyPath(key));
  for (auto it = s_->keys.begin(); it != s_->keys.end();) {
    if (it->first == lower || it->first.rfind(lower + "\\", 0) == 0) {
      it = s_->keys.erase(it);
    } else {
      ++it;
    }
  }
}

bool MemoryMachine::HasRegistryKey(const std::string& key) const {
  return s_->keys.count(Lower(State::KeyPath(key))) != 0;
}

int MemoryMachine::OpenRegistryKeys() const {
  return static_cast<int>(s_->openKeys.size());
}

std::string MemoryMachine::AddUsbPrinter(const UsbPrinterSetup& setup) {
  const std::string path = "\\\\?\\usb#" + setup.vendor + "&" + setup.product + "#" +
                           setup.instance + "#" + kUsbPrintGuidText;
  std::string keyName;
  for (char c : path) keyName += c == '\\' ? '#' : c;
  const std::string base = std::string(kDeviceClassesKey) + keyName + "\\#\\";
  SetRegistryDword(base + "Control", "Linked", setup.linked ? 1 : 0);
  SetRegistryDword(base + "Device Parameters", "Port Number", setup.portNumber);
  char port[32];
  std::snprintf(port, sizeof port, "USB%03u", static_cast<unsigned>(setup.portNumber));
  s_->ports.push_back(port);
  s_->usb.push_back({path, setup.flags, "", false, true});
  return path;
}

void MemoryMachine::RemoveUsbPrinter(const std::string& devicePath) {
  State::UsbDevice* device = s_->FindUsb(devicePath);
  if (device) device->present = false;
}

std::string MemoryMachine::DeviceOutput(const std::string& devicePath) const {
  for (const State::UsbDevice& device : s_->usb) {
    if (SameText(device.path, devicePath)) return device.output;
  }
  return std::string();
}

void MemoryMachine::SetClassDevsFails(bool fails) { s_->classDevsFails = fails; }
void MemoryMachine::SetDetailReadFails(bool fails) { s_->detailFails = fails; }
void MemoryMachine::SetDeviceOpenFails(const std::string& devicePath, bool fails) {
  State::UsbDevice* device = s_->FindUsb(devicePath);
  if (device) device->openFails = fails;
}
int MemoryMachine::OpenDeviceSets() const {
  return static_cast<int>(s_->deviceSets.size());
}
int MemoryMachine::OpenFileHandles() const {
  return static_cast<int>(s_->openFiles.size());
}

Window MemoryMachine::AddWindow(const std::string& className,
                                const std::string& title, Window parent) {
  const Window window = s_->NewHandle();
  s_->windows[window] = State::Win{className, title, parent, true};
  s_->windowOrder.push_back(window);
  return window;
}

void MemoryMachine::CloseWindow(Window window) {
  auto it = s_->windows.find(window);
  if (it == s_->windows.end() || !it->second.open) return;
  it->second.open = false;
  for (auto timer = s_->timers.begin(); timer != s_->timers.end();) {
    timer = timer->first.first == window ? s_->timers.erase(timer) : std::next(timer);
  }
  for (Window child : s_->windowOrder) {
    if (s_->windows[child].parent == window) CloseWindow(child);
  }
}

bool MemoryMachine::IsWindowOpen(Window window) const {
  auto it = s_->windows.find(window);
  return it != s_->windows.end() && it->second.open;
}

void MemoryMachine::SetTimerHandler(Window window,
                                    std::function<void(unsigned)> handler) {
  s_->timerHandlers[window] = std::move(handler);
}

bool MemoryMachine::IsTimerRunning(Window window, unsigned id) const {
  return s_->timers.count({window, id}) != 0;
}

unsigned MemoryMachine::TimerPeriod(Window window, unsigned id) const {
  auto it = s_->timers.find({window, id});
  return it == s_->timers.end() ? 0 : it->second.period;
}

Bitmap MemoryMachine::AddBitmap(int width, int height) {
  const Bitmap bitmap = s_->NewHandle();
  s_->bitmaps[bitmap] = {width, height};
  return bitmap;
}

void MemoryMachine::OnMessageBox(std::function<int(const MessageBoxRecord&)> handler) {
  s_->messageBoxHandler = std::move(handler);
}

void MemoryMachine::SetMessageBoxDwell(std::uint64_t milliseconds) {
  s_->messageBoxDwell = milliseconds;
}

void MemoryMachine::OnShellExecute(
    std::function<void(const ShellExecuteRecord&)> handler) {
  s_->shellExecuteHandler = std::move(handler);
}

std::uint64_t MemoryMachine::Now() const { return s_->now; }

void MemoryMachine::At(std::uint64_t when, std::function<void()> event) {
  s_->events.emplace(when, std::move(event));
}

void MemoryMachine::Advance(std::uint64_t milliseconds) {
  s_->RunClock(s_->now + milliseconds, false);
}

void MemoryMachine::RunFor(std::uint64_t milliseconds) {
  s_->RunClock(s_->now + milliseconds, true);
}

void MemoryMachine::SetWorkersDeferred(bool deferred) {
  s_->workersDeferred = deferred;
}
int MemoryMachine::PendingWorkers() const {
  return static_cast<int>(s_->pendingWorkers.size());
}
void MemoryMachine::RunPendingWorkers() {
  auto pending = std::move(s_->pendingWorkers);
  s_->pendingWorkers.clear();
  for (auto& work : pending) work();
}

// ---------- reading back ----------

const std::vector<MessageBoxRecord>& MemoryMachine::MessageBoxes() const {
  return s_->messageBoxes;
}
const std::vector<std::string>& MemoryMachine::DebugOutput() const {
  return s_->debugOutput;
}
const std::vector<std::uint32_t>& MemoryMachine::Sleeps() const { return s_->sleeps; }
const std::vector<ShellExecuteRecord>& MemoryMachine::ShellExecutes() const {
  return s_->shellExecutes;
}
const std::vector<SentMessageRecord>& MemoryMachine::SentMessages() const {
  return s_->sentMessages;
}
const std::vector<GdiCall>& MemoryMachine::GdiCalls() const { return s_->gdiCalls; }
const std::vector<PrintedDocument>& MemoryMachine::PrintedDocuments() const {
  return s_->documents;
}
const std::vector<std::string>& MemoryMachine::Calls() const { return s_->calls; }
std::vector<DriverRecord> MemoryMachine::Drivers() const { return s_->drivers; }
std::vector<PrinterRecord> MemoryMachine::Printers() const { return s_->printers; }
const PrinterRecord* MemoryMachine::FindPrinter(const std::string& name) const {
  for (const PrinterRecord& printer : s_->printers) {
    if (printer.name == name) return &printer;
  }
  return nullptr;
}
std::string MemoryMachine::DefaultPrinter() const { return s_->defaultPrinter; }
int MemoryMachine::OpenPrinterHandles() const {
  return static_cast<int>(s_->printerHandles.size());
}
int MemoryMachine::LiveDcs() const { return static_cast<int>(s_->dcs.size()); }

// ---------- System: information and output ----------

std::uint16_t MemoryMachine::GetNativeProcessorArchitecture() {
  s_->Log("GetNativeSystemInfo");
  return s_->architecture;
}

bool MemoryMachine::GetVersionExA(OsVersionInfo& info) {
  s_->Log("GetVersionExA");
  if (s_->versionFails || info.size != 148) return s_->Fail(kErrorInvalidParameter);
  info.majorVersion = s_->major;
  info.minorVersion = s_->minor;
  info.buildNumber = s_->major == 10 ? 19045 : 9600;
  info.platformId = 2;
  return true;
}

LangId MemoryMachine::GetUserDefaultUILanguage() { return s_->language; }

void MemoryMachine::GetLocalTime(SystemTime& time) {
  const SystemTime& b = s_->baseTime;
  long long ms = ((static_cast<long long>(b.hour) * 60 + b.minute) * 60 + b.second) * 1000 +
                 b.milliseconds + static_cast<long long>(s_->now);
  long long days = DaysFromCivil(b.year, b.month, b.day) + ms / 86400000;
  ms %= 86400000;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  time.year = static_cast<std::uint16_t>(y);
  time.month = static_cast<std::uint16_t>(m);
  time.day = static_cast<std::uint16_t>(d);
  time.dayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  time.hour = static_cast<std::uint16_t>(ms / 3600000);
  time.minute = static_cast<std::uint16_t>(ms / 60000 % 60);
  time.second = static_cast<std::uint16_t>(ms / 1000 % 60);
  time.milliseconds = static_cast<std::uint16_t>(ms % 1000);
}

void MemoryMachine::Sleep(std::uint32_t milliseconds) {
  s_->sleeps.push_back(milliseconds);
  Advance(milliseconds);
}

std::uint32_t MemoryMachine::GetLastError() { return s_->lastError; }

std::string MemoryMachine::FormatMessageA(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> kTexts = {
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {87, "The parameter is incorrect.\r\n"},
      {1722, "The RPC server is unavailable.\r\n"},
      {1796, "The specified port is unknown.\r\n"},
      {1797, "The printer driver is unknown.\r\n"},
      {1801, "The printer name is invalid.\r\n"},
      {1802, "The printer already exists.\r\n"},
      {1805, "The environment specified is invalid.\r\n"},
  };
  auto it = kTexts.find(code);
  return it == kTexts.end() ? std::string() : it->second;
}

int MemoryMachine::MessageBoxA(Window owner, const char* text,
                               const char* caption, unsigned type) {
  MessageBoxRecord record{owner, Text(text), Text(caption), type};
  s_->messageBoxes.push_back(record);
  s_->Log("MessageBoxA", text);
  // The box's own message loop runs until the user answers: timers keep
  // firing (nested inside the caller) while it is up.
  if (s_->messageBoxDwell) RunFor(s_->messageBoxDwell);
  if (s_->messageBoxHandler) return s_->messageBoxHandler(record);
  return (type & 0xF) == kMbYesNo ? kIdNo : kIdOk;
}

void MemoryMachine::OutputDebugStringA(const char* text) {
  s_->debugOutput.push_back(Text(text));
}

// ---------- System: files ----------

std::string MemoryMachine::GetCurrentDirectoryA() { return s_->currentDirectory; }

bool MemoryMachine::PathFileExistsA(const char* path) {
  s_->Log("PathFileExistsA", path);
  const std::string full = s_->FullPath(Text(path));
  return s_->files.count(Lower(full)) != 0 || s_->DirectoryExists(full);
}

bool MemoryMachine::DeleteFileA(const char* path) {
  s_->Log("DeleteFileA", path);
  if (s_->files.erase(Lower(s_->FullPath(Text(path)))) == 0) {
    return s_->Fail(kErrorFileNotFound);
  }
  return true;
}

bool MemoryMachine::CopyFileA(const char* from, const char* to, bool failIfExists) {
  s_->Log("CopyFileA", (Text(from) + " -> " + Text(to)).c_str());
  const std::string source = s_->FullPath(Text(from));
  const std::string target = s_->FullPath(Text(to));
  auto it = s_->files.find(Lower(source));
  if (it == s_->files.end()) return s_->Fail(kErrorFileNotFound);
  if (!s_->DirectoryExists(ParentOf(target))) return s_->Fail(kErrorPathNotFound);
  if (s_->failingCopyTargets.count(Lower(target))) return s_->Fail(kErrorAccessDenied);
  if (failIfExists && s_->files.count(Lower(target))) return s_->Fail(kErrorFileExists);
  s_->PutFile(target, it->second.content);
  return true;
}

Handle MemoryMachine::CreateFileA(const char* path, std::uint32_t access,
                                  std::uint32_t share, std::uint32_t disposition,
                                  std::uint32_t /*flags*/) {
  s_->Log("CreateFileA", path);
  const std::string text = Text(path);
  if (State::UsbDevice* device = s_->FindUsb(text)) {
    if (!device->present) {
      s_->Fail(kErrorFileNotFound);
      return kInvalidHandle;
    }
    if (device->openFails) {
      s_->Fail(kErrorAccessDenied);
      return kInvalidHandle;
    }
    for (const auto& [handle, open] : s_->openFiles) {
      if (open == Lower(text) && share == 0) {
        s_->Fail(kErrorSharingViolation);
        return kInvalidHandle;
      }
    }
    const Handle handle = s_->NewHandle();
    s_->openFiles[handle] = Lower(text);
    return handle;
  }
  const std::string full = s_->FullPath(text);
  if (disposition == kOpenExisting && !s_->files.count(Lower(full))) {
    s_->Fail(kErrorFileNotFound);
    return kInvalidHandle;
  }
  if (!s_->files.count(Lower(full))) s_->PutFile(full, "");
  (void)access;
  const Handle handle = s_->NewHandle();
  s_->openFiles[handle] = Lower(full);
  return handle;
}

bool MemoryMachine::WriteFile(Handle file, const void* data, std::uint32_t size,
                              std::uint32_t* written) {
  s_->Log("WriteFile");
  auto it = s_->openFiles.find(file);
  if (it == s_->openFiles.end()) return s_->Fail(kErrorInvalidHandle);
  const std::string bytes(static_cast<const char*>(data), size);
  if (State::UsbDevice* device = s_->FindUsb(it->second)) {
    if (!device->present) return s_->Fail(kErrorFileNotFound);
    device->output += bytes;
  } else {
    s_->files[it->second].content += bytes;
  }
  if (written) *written = size;
  return true;
}

bool MemoryMachine::CloseHandle(Handle handle) {
  s_->Log("CloseHandle");
  if (s_->openFiles.erase(handle) == 0) return s_->Fail(kErrorInvalidHandle);
  return true;
}

// ---------- System: spooler ----------

bool MemoryMachine::GetPrinterDriverDirectoryA(const char* environment,
                                               char* buffer, std::uint32_t size) {
  s_->Log("GetPrinterDriverDirectoryA", environment);
  const std::string dir = DriverDirectory(Text(environment));
  // A spooler that cannot be reached answers as the RPC layer does.
  if (s_->driverDirFails) return s_->Fail(kRpcServerUnavailable);
  if (dir.empty()) return s_->Fail(kErrorInvalidEnvironment);
  if (dir.size() + 1 > size) return s_->Fail(kErrorInsufficientBuffer);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return true;
}

bool MemoryMachine::AddPrinterDriverA(std::uint32_t level, const DriverInfo3& info) {
  s_->Log("AddPrinterDriverA", info.pName);
  if (level != 3) return s_->Fail(kErrorInvalidLevel);
  if (s_->addDriverError) return s_->Fail(s_->addDriverError);
  if (!info.pName || !*info.pName || !info.pDriverPath || !info.pDataFile ||
      !info.pConfigFile) {
    return s_->Fail(kErrorInvalidParameter);
  }
  const std::string environment =
      info.pEnvironment ? info.pEnvironment : s_->NativeEnvironment();
  const std::string dir = DriverDirectory(environment);
  if (dir.empty()) return s_->Fail(kErrorInvalidEnvironment);

  DriverRecord record;
  record.cVersion = info.cVersion;
  record.name = info.pName;
  record.environment = Text(info.pEnvironment);
  record.driverPath = info.pDriverPath;
  record.dataFile = info.pDataFile;
  record.configFile = info.pConfigFile;
  record.helpFile = Text(info.pHelpFile);
  for (const char* p = info.pDependentFiles; p && *p; p += std::strlen(p) + 1) {
    record.dependentFiles.push_back(p);
  }
  record.hasMonitorName = info.pMonitorName != nullptr;
  record.defaultDataType = Text(info.pDefaultDataType);

  // The spooler takes every named file from the driver directory and keeps
  // its own copy in the version folder.
  std::vector<std::string> needed{record.driverPath, record.dataFile,
                                  record.configFile};
  if (info.pHelpFile) needed.push_back(record.helpFile);
  needed.insert(needed.end(), record.dependentFiles.begin(),
                record.dependentFiles.end());
  for (const std::string& name : needed) {
    if (!s_->files.count(Lower(dir + "\\" + name))) {
      return s_->Fail(kErrorFileNotFound);
    }
  }
  for (const std::string& name : needed) {
    const auto& file = s_->files[Lower(dir + "\\" + name)];
    s_->PutFile(dir + "\\3\\" + LeafOf(file.path), file.content);
  }
  auto& drivers = s_->drivers;
  drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                               [&](const DriverRecord& d) {
                                 return SameText(d.name, record.name) &&
                                        SameText(d.environment, environment);
                               }),
                drivers.end());
  if (record.environment.empty()) record.environment = environment;
  drivers.push_back(record);
  return true;
}

bool MemoryMachine::EnumPrinterNamesA(std::uint32_t flags, const char* /*name*/,
                                      std::vector<std::string>& names) {
  s_->Log("EnumPrintersA");
  if (s_->enumFails) return s_->Fail(kErrorAccessDenied);
  names.clear();
  if (flags & (kPrinterEnumLocal | kPrinterEnumConnections)) {
    for (const PrinterRecord& printer : s_->printers) names.push_back(printer.name);
  }
  return true;
}

Handle MemoryMachine::AddPrinterA(std::uint32_t level, const PrinterInfo2& info) {
  s_->Log("AddPrinterA", info.pPrinterName);
  if (level != 2) return s_->Fail(kErrorInvalidLevel), 0;
  if (s_->addPrinterError) return s_->Fail(s_->addPrinterError), 0;
  if (!info.pPrinterName || !*info.pPrinterName) {
    return s_->Fail(kErrorInvalidPrinterName), 0;
  }
  if (s_->FindPrinter(info.pPrinterName)) {
    return s_->Fail(kErrorPrinterAlreadyExists), 0;
  }
  const std::string environment = s_->NativeEnvironment();
  const bool driverKnown = std::any_of(
      s_->drivers.begin(), s_->drivers.end(), [&](const DriverRecord& d) {
        return info.pDriverName && SameText(d.name, info.pDriverName) &&
               SameText(d.environment, environment);
      });
  if (!driverKnown) return s_->Fail(kErrorUnknownPrinterDriver), 0;
  const bool portKnown =
      info.pPortName && std::any_of(s_->ports.begin(), s_->ports.end(),
                                    [&](const std::string& p) {
                                      return SameText(p, info.pPortName);
                                    });
  if (!portKnown) return s_->Fail(kErrorUnknownPort), 0;

  PrinterRecord record;
  record.name = info.pPrinterName;
  record.portName = info.pPortName;
  record.driverName = info.pDriverName;
  record.printProcessor = Text(info.pPrintProcessor);
  record.datatype = Text(info.pDatatype);
  record.hasServerName = info.pServerName != nullptr;
  record.hasShareName = info.pShareName != nullptr;
  record.hasComment = info.pComment != nullptr;
  record.hasLocation = info.pLocation != nullptr;
  record.hasDevMode = info.pDevMode != nullptr;
  record.hasSepFile = info.pSepFile != nullptr;
  record.hasParameters = info.pParameters != nullptr;
  record.hasSecurityDescriptor = info.pSecurityDescriptor != nullptr;
  record.attributes = info.Attributes;
  record.priority = info.Priority;
  record.defaultPriority = info.DefaultPriority;
  record.startTime = info.StartTime;
  record.untilTime = info.UntilTime;
  record.status = info.Status;
  record.cJobs = info.cJobs;
  record.averagePpm = info.AveragePPM;
  s_->printers.push_back(record);
  const Handle handle = s_->NewHandle();
  s_->printerHandles.insert(handle);
  return handle;
}

bool MemoryMachine::ClosePrinter(Handle printer) {
  s_->Log("ClosePrinter");
  if (s_->printerHandles.erase(printer) == 0) return s_->Fail(kErrorInvalidHandle);
  return true;
}

bool MemoryMachine::SetDefaultPrinterOrdinal202(const char* printerName) {
  s_->Log("SetDefaultPrinter", printerName);
  const PrinterRecord* printer = s_->FindPrinter(Text(printerName));
  if (!printer) return s_->Fail(kErrorInvalidPrinterName);
  s_->defaultPrinter = printer->name;
  return true;
}

// ---------- System: registry ----------

long MemoryMachine::RegOpenKeyExA(const char* subKey, std::uint32_t /*access*/,
                                  Handle& key) {
  s_->Log("RegOpenKeyExA", subKey);
  const std::string lower = Lower(State::KeyPath(Text(subKey)));
  if (!s_->keys.count(lower)) return kErrorFileNotFound;
  key = s_->NewHandle();
  s_->openKeys[key] = lower;
  return kErrorSuccess;
}

long MemoryMachine::RegQueryValueExA(Handle key, const char* valueName,
                                     std::uint32_t* type, void* data,
                                     std::uint32_t* size) {
  s_->Log("RegQueryValueExA", valueName);
  State::Key* k = s_->OpenKey(key);
  if (!k) return kErrorInvalidHandle;
  for (const State::Value& value : k->values) {
    if (!SameText(value.name, Text(valueName))) continue;
    if (type) *type = value.type;
    const auto needed = static_cast<std::uint32_t>(value.bytes.size());
    if (data) {
      if (!size || *size < needed) {
        if (size) *size = needed;
        return kErrorMoreData;
      }
      std::memcpy(data, value.bytes.data(), needed);
    }
    if (size) *size = needed;
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

long MemoryMachine::RegEnumValueA(Handle key, std::uint32_t index, char* name,
                                  std::uint32_t* nameSize, std::uint32_t* type,
                                  void* data, std::uint32_t* dataSize) {
  s_->Log("RegEnumValueA");
  State::Key* k = s_->OpenKey(key);
  if (!k) return kErrorInvalidHandle;
  if (index >= k->values.size()) return kErrorNoMoreItems;
  const State::Value& value = k->values[index];
  if (*nameSize <= value.name.size()) return kErrorMoreData;
  std::memcpy(name, value.name.c_str(), value.name.size() + 1);
  *nameSize = static_cast<std::uint32_t>(value.name.size());
  if (type) *type = value.type;
  const auto needed = static_cast<std::uint32_t>(value.bytes.size());
  if (data && dataSize) {
    if (*dataSize < needed) {
      *dataSize = needed;
      return kErrorMoreData;
    }
    std::memcpy(data, value.bytes.data(), needed);
  }
  if (dataSize) *dataSize = needed;
  return kErrorSuccess;
}

long MemoryMachine::RegEnumKeyA(Handle key, std::uint32_t index, char* name,
                                std::uint32_t size) {
  s_->Log("RegEnumKeyA");
  auto it = s_->openKeys.find(key);
  if (it == s_->openKeys.end()) return kErrorInvalidHandle;
  const std::vector<std::string> names = s_->SubkeyNames(it->second);
  if (index >= names.size()) return kErrorNoMoreItems;
  if (size <= names[index].size()) return kErrorMoreData;
  std::memcpy(name, names[index].c_str(), names[index].size() + 1);
  return kErrorSuccess;
}

long MemoryMachine::RegCloseKey(Handle key) {
  s_->Log("RegCloseKey");
  return s_->openKeys.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

// ---------- System: SetupAPI ----------

Handle MemoryMachine::SetupDiGetClassDevsA(const Guid& classGuid,
                                           std::uint32_t flags) {
  s_->Log("SetupDiGetClassDevsA");
  if (s_->classDevsFails) {
    s_->Fail(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  std::vector<std::string> members;
  if (SameGuid(classGuid, kGuidDevinterfaceUsbPrint) &&
      (flags & kDigcfDeviceInterface)) {
    for (const State::UsbDevice& device : s_->usb) {
      if (device.present || !(flags & kDigcfPresent)) members.push_back(device.path);
    }
  }
  const Handle set = s_->NewHandle();
  s_->deviceSets[set] = members;
  return set;
}

bool MemoryMachine::SetupDiEnumDeviceInterfaces(Handle set, const Guid& classGuid,
                                                std::uint32_t memberIndex,
                                                DeviceInterfaceData& data) {
  s_->Log("SetupDiEnumDeviceInterfaces");
  auto it = s_->deviceSets.find(set);
  if (it == s_->deviceSets.end()) return s_->Fail(kErrorInvalidHandle);
  if (data.cbSize != 28) return s_->Fail(kErrorInvalidUserBuffer);
  if (!SameGuid(classGuid, kGuidDevinterfaceUsbPrint) ||
      memberIndex >= it->second.size()) {
    return s_->Fail(kErrorNoMoreItems);
  }
  const State::UsbDevice* device = s_->FindUsb(it->second[memberIndex]);
  data.interfaceClassGuid = classGuid;
  data.flags = device ? device->flags : 0;
  data.reserved = memberIndex + 1;
  return true;
}

bool MemoryMachine::SetupDiGetDeviceInterfaceDetailA(Handle set,
                                                     const DeviceInterfaceData& data,
                                                     std::string& devicePath) {
  s_->Log("SetupDiGetDeviceInterfaceDetailA");
  auto it = s_->deviceSets.find(set);
  if (it == s_->deviceSets.end()) return s_->Fail(kErrorInvalidHandle);
  if (s_->detailFails) return s_->Fail(kErrorInvalidParameter);
  if (data.reserved == 0 || data.reserved > it->second.size()) {
    return s_->Fail(kErrorInvalidParameter);
  }
  devicePath = it->second[data.reserved - 1];
  return true;
}

bool MemoryMachine::SetupDiDestroyDeviceInfoList(Handle set) {
  s_->Log("SetupDiDestroyDeviceInfoList");
  if (s_->deviceSets.erase(set) == 0) return s_->Fail(kErrorInvalidHandle);
  return true;
}

// ---------- System: processes, windows, timers, workers ----------

void MemoryMachine::ShellExecuteA(Window owner, const char* verb, const char* file,
                                  const char* parameters, const char* directory,
                                  int show) {
  s_->Log("ShellExecuteA", file);
  ShellExecuteRecord record;
  record.owner = owner;
  record.verb = Text(verb);
  record.file = Text(file);
  record.parameters = Text(parameters);
  record.hasParameters = parameters != nullptr;
  record.directory = Text(directory);
  record.hasDirectory = directory != nullptr;
  record.show = show;
  s_->shellExecutes.push_back(record);
  if (s_->shellExecuteHandler) s_->shellExecuteHandler(record);
}

Window MemoryMachine::FindWindowA(const char* className, const char* title) {
  s_->Log("FindWindowA", title);
  for (Window window : s_->windowOrder) {
    const State::Win& win = s_->windows[window];
    if (win.parent == 0 && s_->WindowMatches(win, className, title)) return window;
  }
  return 0;
}

Window MemoryMachine::FindWindowExA(Window parent, Window childAfter,
                                    const char* className, const char* title) {
  s_->Log("FindWindowExA", className);
  bool started = childAfter == 0;
  for (Window window : s_->windowOrder) {
    const State::Win& win = s_->windows[window];
    if (win.parent != parent) continue;
    if (!started) {
      started = window == childAfter;
      continue;
    }
    if (s_->WindowMatches(win, className, title)) return window;
  }
  return 0;
}

std::intptr_t MemoryMachine::SendMessageA(Window window, unsigned message,
                                          std::uintptr_t wParam,
                                          std::intptr_t lParam) {
  s_->Log("SendMessageA");
  s_->sentMessages.push_back({window, message, wParam, lParam});
  return 0;
}

void MemoryMachine::SetTimer(Window window, unsigned id, unsigned milliseconds) {
  s_->Log("SetTimer");
  s_->timers[{window, id}] = State::Timer{milliseconds, s_->now + milliseconds,
                                          ++s_->timerOrder};
}

void MemoryMachine::KillTimer(Window window, unsigned id) {
  s_->Log("KillTimer");
  s_->timers.erase({window, id});
}

void MemoryMachine::StartWorker(std::function<void()> work) {
  s_->Log("StartWorker");
  if (s_->workersDeferred) {
    s_->pendingWorkers.push_back(std::move(work));
  } else {
    work();
  }
}

// ---------- System: graphics ----------

bool MemoryMachine::GetBitmapSize(Bitmap bitmap, int& width, int& height) {
  s_->Log("GetObjectA");
  auto it = s_->bitmaps.find(bitmap);
  if (it == s_->bitmaps.end()) return false;
  width = it->second.first;
  height = it->second.second;
  return true;
}

Dc MemoryMachine::CreateCompatibleDC(Dc /*dc*/) {
  const Dc dc = s_->NewHandle();
  s_->dcs[dc] = State::DcState{true, "", 0, -1};
  s_->gdiCalls.push_back(NewGdiCall("CreateCompatibleDC", dc));
  return dc;
}

void MemoryMachine::SelectObject(Dc dc, Bitmap bitmap) {
  GdiCall call = NewGdiCall("SelectObject", dc);
  call.selected = bitmap;
  s_->gdiCalls.push_back(call);
  auto it = s_->dcs.find(dc);
  if (it != s_->dcs.end()) it->second.selected = bitmap;
}

Dc MemoryMachine::CreateDCA(const char* device) {
  GdiCall call = NewGdiCall("CreateDCA", 0);
  call.text = Text(device);
  const PrinterRecord* printer = s_->FindPrinter(call.text);
  if (printer) {
    call.dc = s_->NewHandle();
    s_->dcs[call.dc] = State::DcState{false, printer->name, 0, -1};
  } else {
    s_->Fail(kErrorInvalidPrinterName);
  }
  s_->gdiCalls.push_back(call);
  return call.dc;
}

int MemoryMachine::StartDocA(Dc dc, const char* documentName) {
  GdiCall call = NewGdiCall("StartDocA", dc);
  call.text = Text(documentName);
  s_->gdiCalls.push_back(call);
  auto it = s_->dcs.find(dc);
  if (it == s_->dcs.end() || it->second.memory) return -1;
  it->second.document = static_cast<int>(s_->documents.size());
  s_->documents.push_back({it->second.printer, call.text, 0, false});
  return it->second.document + 1;
}

int MemoryMachine::StartPage(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("StartPage", dc));
  auto it = s_->dcs.find(dc);
  if (it == s_->dcs.end() || it->second.document < 0) return -1;
  ++s_->documents[it->second.document].pages;
  return 1;
}

int MemoryMachine::DrawTextA(Dc dc, const char* text, Rect& rect, unsigned format) {
  GdiCall call = NewGdiCall("DrawTextA", dc);
  call.text = Text(text);
  call.rect = rect;
  call.format = format;
  s_->gdiCalls.push_back(call);
  return s_->dcs.count(dc) ? 1 : 0;
}

bool MemoryMachine::BitBlt(Dc dest, int x, int y, int width, int height, Dc source,
                           int /*sourceX*/, int /*sourceY*/, std::uint32_t rop) {
  GdiCall call = NewGdiCall("BitBlt", dest);
  call.x = x;
  call.y = y;
  call.width = width;
  call.height = height;
  call.source = source;
  call.rop = rop;
  auto it = s_->dcs.find(source);
  if (it != s_->dcs.end()) call.selected = it->second.selected;
  s_->gdiCalls.push_back(call);
  return s_->dcs.count(dest) && it != s_->dcs.end();
}

bool MemoryMachine::TextOutA(Dc dc, int x, int y, const char* text) {
  GdiCall call = NewGdiCall("TextOutA", dc);
  call.x = x;
  call.y = y;
  call.text = Text(text);
  s_->gdiCalls.push_back(call);
  return s_->dcs.count(dc) != 0;
}

int MemoryMachine::EndPage(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("EndPage", dc));
  return s_->dcs.count(dc) ? 1 : -1;
}

int MemoryMachine::EndDoc(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("EndDoc", dc));
  auto it = s_->dcs.find(dc);
  if (it == s_->dcs.end() || it->second.document < 0) return -1;
  s_->documents[it->second.document].ended = true;
  return 1;
}

bool MemoryMachine::DeleteDC(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("DeleteDC", dc));
  return s_->dcs.erase(dc) != 0;
}

}  // namespace quorrel
