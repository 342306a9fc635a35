// Runs the engine's shared scenarios (scenarios/) against the real Win32
// system, under wine in the tests:
//   engine_probe.exe SCENARIO       one scenario of the list
//   engine_probe.exe spooler-state  the spooler's printers and default printer,
//                                   and the drivers of both environments
//   engine_probe.exe refused-printer-step
//                                   "REFUSED <why>" and exit 0 when the
//                                   spooler refuses this program a printer on
//                                   a driver it registered (see
//                                   RefusedPrinterStep), else exit 1
// The kind of Windows the test made is QUORREL_PROBE_WINDOWS: win32 or win64;
// what the scenarios expect follows it.  A scenario prints "PASS <name>",
// "SKIP <name>: <why>" (wine lacks what it needs) or "FAIL <name>: <what>"
// lines and exits 0, 77 or 1.  Scenarios that install work in a fresh folder
// under the temp folder, made the current directory and filled with dummy
// package files.  Copied into a package folder as DPInst64.exe or
// DPInst32.exe, this program plays the serial port driver installer (its
// plan.txt beside it says when its window and final page appear).
#include <windows.h>
#include <setupapi.h>
#include <winspool.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorrel/forwarding_system.h"
#include "quorrel/system_win32.h"
#include "scenario.h"

namespace {

using namespace quorrel;

// Each entry has room for 15 characters and a terminator; a longer name would not compile.
// MakePackage also writes each name into its file as the content.
const char kPackageFiles[][16] = {"P58.DLL", "P80.DLL", "P76.DLL", "P90.DLL", "P58.GPD",
                                  "P58C.GPD", "P80.GPD", "P80C.GPD", "P90.GPD", "P76.GPD",
                                  "P76C.GPD", "UNIDRV.DLL", "UNIDRVUI.DLL", "UNIDRV.HLP",
                                  "TTFSUB.GPD", "STDNAMES.GPD"};

// ---- message boxes: real ones, answered by the user after a moment ----

// The boxes being shown, innermost last.  A thread timer, which the box's own
// message loop dispatches, finds the box window and presses its answer.
struct PendingBox {
  // Taken just before the box opens, so a dialog of the thread that is not in this set has to be
  // newer.
  std::set<HWND> before;  // dialog windows of the thread before the box
  ULONGLONG shownAt;
  int answer;
};
// A stack, because a box's message loop can run code that opens another box. AnswerBox looks at
// the last entry alone, so the inner box is answered first.
std::vector<PendingBox> g_pendingBoxes;
// AnswerBox is called about every 50 ms, so a box is answered on the first tick that finds it at
// least this old.
constexpr ULONGLONG kBoxDwellMs = 200;

BOOL CALLBACK CollectDialog(HWND window, LPARAM list) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  // "#32770" is the class Windows gives its dialogs, message boxes included. A class name too long
  // for the buffer is cut to 15 characters and so cannot match by accident.
  if (std::strcmp(name, "#32770") == 0) reinterpret_cast<std::set<HWND>*>(list)->insert(window);
  // TRUE keeps the enumeration going; FALSE would end it at the first window.
  return TRUE;
}

std::set<HWND> ThreadDialogs() {
  std::set<HWND> found;
  EnumThreadWindows(GetCurrentThreadId(), CollectDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

void CALLBACK AnswerBox(HWND, UINT, UINT_PTR, DWORD) {
  if (g_pendingBoxes.empty()) return;
  const PendingBox& box = g_pendingBoxes.back();
  if (GetTickCount64() - box.shownAt < kBoxDwellMs) return;
  for (HWND window : ThreadDialogs()) {
    // WM_COMMAND with a button's id is what the box receives when that button is pressed. Dialogs
    // that were open before the box are passed over, since the same message would close or change
    // them too.
    if (!box.before.count(window)) SendMessageA(window, WM_COMMAND, box.answer, 0);
  }
}

class AnsweredBoxes final : public ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  int MessageBoxA(Window owner, const char* text, const char* caption, unsigned type) override {
    // The entry has to be pushed before the real box opens, or the snapshot would contain the box
    // itself and it would never be answered. The low four bits of `type` are the button set; the
    // mask drops icon flags, so 0x24 (yes/no with a question mark) becomes 4.
    g_pendingBoxes.push_back(
        {ThreadDialogs(), GetTickCount64(), (type & 0xF) == kMbYesNo ? IDNO : IDOK});
    // Without a window Windows ignores the id passed in and picks its own, so only the returned
    // value can stop the timer. The ticks arrive through the message loop that the box runs inside
    // the next call.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, AnswerBox);
    const int answer = ForwardingSystem::MessageBoxA(owner, text, caption, type);
    ::KillTimer(nullptr, timer);
    // Popped only after the timer is stopped, and in step with the push, so an outer box becomes
    // the last entry again and its own timer can answer it.
    g_pendingBoxes.pop_back();
    return answer;
  }
};

// ---- windows and timers ----

std::map<HWND, std::function<void(unsigned)>> g_timerHandlers;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    auto it = g_timerHandlers.find(window);
    if (it != g_timerHandlers.end() && it->second) {
      // Called through a copy, because the handler may create a window or change the map, and the
      // stored function must not vanish while it runs.
      auto handler = it->second;
      handler(static_cast<unsigned>(wParam));
      return 0;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow(const char* title, HWND parent = nullptr) {
  // The class lasts for the whole process, and registering the same name a second time would fail.
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ProbeWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QuorrelProbe";
    RegisterClassA(&wc);
    registered = true;
  }
  // Neither style includes WS_VISIBLE, so the window exists and can be found by its title without
  // appearing on the screen. With a parent it becomes a child and is no longer a top-level window.
  return CreateWindowExA(0, "QuorrelProbe", title, parent ? WS_CHILD : WS_OVERLAPPEDWINDOW, 0, 0,
                         300, 200, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Pairs of due time, in GetTickCount64 milliseconds, and action. They stand in the order they were
// added, not by time, so each pass has to look at the whole list.
std::vector<std::pair<ULONGLONG, std::function<void()>>> g_events;

// Pumps messages (and runs due events) until `done` holds or `limitMs` passed.
void PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
  const ULONGLONG start = GetTickCount64();
  // An empty `done` means waiting out the full time. A limit of 0 ends at once, before any message
  // or event is handled.
  while (!(done && done()) && GetTickCount64() - start < limitMs) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    for (std::size_t i = 0; i < g_events.size();) {
      if (g_events[i].first <= GetTickCount64()) {
        // The action is moved out and its entry erased before it runs, because it may add events
        // or pump messages itself and would otherwise be run twice or lose its place. The index
        // stays put, since the next entry has slid into it.
        auto event = std::move(g_events[i].second);
        g_events.erase(g_events.begin() + static_cast<long>(i));
        event();
      } else {
        ++i;
      }
    }
    // Sleeps until input arrives or 10 ms pass. The short limit is needed because a due event
    // sends no message that could wake the loop.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// ---- the spooler ----

std::string DriverDir(const char* environment) {
  char dir[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryA(nullptr, const_cast<LPSTR>(environment), 1,
                             reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed);
  return dir;
}

// A driver "Quorrel Probe" for `environment` from the dummy files of
// `folder`, and a printer on LPT1: that uses it; false when either is refused
// (the error is left in GetLastError); driverRegistered, where given, tells
// whether the driver was taken.
bool AddProbePrinter(const std::string& name, const char* environment, const std::string& folder,
                     bool* driverRegistered = nullptr) {
  const std::string dir = DriverDir(environment);
  for (const char* file : {"UNIDRV.DLL", "UNIDRVUI.DLL", "P58.GPD"}) {
    ::CopyFileA((folder + "\\" + file).c_str(), (dir + "\\" + file).c_str(), FALSE);
  }
  DRIVER_INFO_3A driver = {};
  driver.cVersion = 3;
  driver.pName = const_cast<LPSTR>("Quorrel Probe");
  driver.pEnvironment = const_cast<LPSTR>(environment);
  driver.pDriverPath = const_cast<LPSTR>("UNIDRV.DLL");
  driver.pDataFile = const_cast<LPSTR>("P58.GPD");
  driver.pConfigFile = const_cast<LPSTR>("UNIDRVUI.DLL");
  const bool registered = ::AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver));
  const DWORD registerError = ::GetLastError();
  if (driverRegistered) *driverRegistered = registered;
  for (const char* file : {"UNIDRV.DLL", "UNIDRVUI.DLL", "P58.GPD"}) {
    ::DeleteFileA((dir + "\\" + file).c_str());
  }
  if (!registered) {
    ::SetLastError(registerError);
    return false;
  }
  PRINTER_INFO_2A printer = {};
  printer.pPrinterName = const_cast<LPSTR>(name.c_str());
  printer.pPortName = const_cast<LPSTR>("LPT1:");
  printer.pDriverName = const_cast<LPSTR>("Quorrel Probe");
  printer.pPrintProcessor = const_cast<LPSTR>("WinPrint");
  printer.pDatatype = const_cast<LPSTR>("RAW");
  printer.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  HANDLE handle = ::AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
  if (!handle) return false;
  ::ClosePrinter(handle);
  return true;
}

void WriteWhole(const std::string& path, const std::string& data);

// The user's default printer as the registry keeps it, to be put back.
const char kWindowsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

std::string SavedDefaultDevice(bool& present) {
  char value[1024] = {};
  DWORD size = sizeof value - 1;
  present = ::RegGetValueA(HKEY_CURRENT_USER, kWindowsKey, "Device", RRF_RT_REG_SZ, nullptr, value,
                           &size) == ERROR_SUCCESS;
  return value;
}

void RestoreDefaultDevice(bool present, const std::string& value) {
  HKEY key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, kWindowsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  if (present) {
    ::RegSetValueExA(key, "Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
  } else {
    ::RegDeleteValueA(key, "Device");
  }
  ::RegCloseKey(key);
}

// A 32-bit program on a 64-bit Windows registers its drivers for "Windows
// x64" and adds its printers on them; the 64-bit spooler service of Windows
// does that.  Wine 8.0's spooler runs inside the program and looks a
// printer's driver up only under the program's own environment ("Windows NT
// x86"), so it refuses such a printer.  The probe: a driver of its own for
// "Windows x64" and a printer on it, both removed again.  Why the printer
// step cannot be shown when the spooler refuses it, else empty.
std::string ProbeRefusedPrinterStep() {
  char temp[MAX_PATH];
  ::GetTempPathA(sizeof temp, temp);
  const std::string folder =
      std::string(temp) + "quorrel-spooler-probe-" + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryA(folder.c_str(), nullptr);
  for (const char* file : {"UNIDRV.DLL", "UNIDRVUI.DLL", "P58.GPD"}) {
    WriteWhole(folder + "\\" + file, file);
  }
  const char kPrinter[] = "Quorrel Probe (spooler check)";
  bool hadDefault = false;
  const std::string defaultDevice = SavedDefaultDevice(hadDefault);
  bool registered = false;
  const bool added = AddProbePrinter(kPrinter, "Windows x64", folder, &registered);
  const DWORD error = added ? 0 : ::GetLastError();
  if (added) {
    HANDLE handle = nullptr;
    PRINTER_DEFAULTSA access = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (::OpenPrinterA(const_cast<LPSTR>(kPrinter), &handle, &access)) {
      ::DeletePrinter(handle);
      ::ClosePrinter(handle);
    }
  }
  ::DeletePrinterDriverA(nullptr, const_cast<LPSTR>("Windows x64"),
                         const_cast<LPSTR>("Quorrel Probe"));
  RestoreDefaultDevice(hadDefault, defaultDevice);
  for (const char* file : {"UNIDRV.DLL", "UNIDRVUI.DLL", "P58.GPD"}) {
    ::DeleteFileA((folder + "\\" + file).c_str());
  }
  ::RemoveDirectoryA(folder.c_str());
  // Only a printer refused on a driver the spooler took is that refusal; a
  // probe that could not register its driver shows nothing.
  if (added || !registered) return "";
  return "wine-32bit-addprinter-x64-driver: this wine's spooler refuses a 32-bit program a "
         "printer on a driver registered for Windows x64 only (probe: AddPrinterA error " +
         std::to_string(error) + ")";
}

// The kind of Windows the test script made the prefix as.
const WindowsKind* PrefixWindows() {
  const char* kind = std::getenv("QUORREL_PROBE_WINDOWS");
  if (!kind) return nullptr;
  if (std::strcmp(kind, "win32") == 0) return &kWindows32;
  if (std::strcmp(kind, "win64") == 0) return &kWindows64;
  return nullptr;
}

// Only a 32-bit program on a 64-bit Windows meets the refusal.
std::string RefusedPrinterStepOn(const WindowsKind& windows) {
  if (sizeof(void*) != 4 || &windows != &kWindows64) return "";
  return ProbeRefusedPrinterStep();
}

std::vector<PrinterState> SpoolerPrinters() {
  std::vector<PrinterState> printers;
  DWORD needed = 0, count = 0;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count);
  // Sized by the failed first call. The 4 spare bytes keep the buffer from being empty when there
  // are no printers.
  std::vector<BYTE> buffer(needed + 4);
  if (!EnumPrintersA(flags, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                     &count)) {
    return printers;
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    // The record's pointers lead into the local buffer, so the texts are copied before it goes
    // away. A failed enumeration returns an empty list, which looks the same as a spooler without
    // printers.
    printers.push_back({info[i].pPrinterName ? info[i].pPrinterName : "",
                        info[i].pDriverName ? info[i].pDriverName : "",
                        info[i].pPortName ? info[i].pPortName : ""});
  }
  return printers;
}

std::vector<std::string> SpoolerDrivers(const char* environment) {
  std::vector<std::string> names;
  DWORD needed = 0, count = 0;
  LPSTR env = const_cast<LPSTR>(environment);
  ::EnumPrinterDriversA(nullptr, env, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed + 4);
  if (!::EnumPrinterDriversA(nullptr, env, 1, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &needed, &count)) {
    return names;
  }
  const auto* info = reinterpret_cast<const DRIVER_INFO_1A*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) names.push_back(info[i].pName ? info[i].pName : "");
  return names;
}

std::string SpoolerDefault() {
  char name[512] = {};
  DWORD size = sizeof name;
  return GetDefaultPrinterA(name, &size) ? name : "";
}

// ---- USB printers ----

// The interface path of the printer a scenario registers; the test script
// links it (in the prefix's dosdevices) to a file that stands for the
// printer and collects what is written to it.
const char kProbePrinterPath[] =
    "\\\\?\\usb#vid_0416&pid_5011#quorrel0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

bool SetDword(const std::string& key, const char* name, DWORD value) {
  HKEY handle;
  // Creates the key together with any missing parents, or opens it if it is already there, so
  // callers need not prepare the path.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return ok;
}

std::string RegisterUsbPrinter(DWORD port) {
  static const GUID kUsbDeviceClass = {
      0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  const GUID printers = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kUsbDeviceClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return "";
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  SP_DEVICE_INTERFACE_DATA iface;
  iface.cbSize = sizeof iface;
  BYTE buffer[1024];
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
  // This is the size of the fixed record, not of the buffer; the setup call rejects any other
  // value. The room for the path is told separately, as sizeof buffer.
  detail->cbSize = sizeof *detail;
  // Each step needs the one before it: the device is created, registered, given a printer
  // interface, and only then asked for that interface's path. The && stops at the first failure.
  const bool ok =
      SetupDiCreateDeviceInfoA(set, "USB\\VID_0416&PID_5011\\QUORREL0001", &kUsbDeviceClass,
                               nullptr, nullptr, 0, &device) &&
      SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) &&
      SetupDiCreateDeviceInterfaceA(set, &device, &printers, nullptr, 0, &iface) &&
      SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, sizeof buffer, nullptr, nullptr);
  // Frees just the set in memory; the registered device stays. It is done before the result is
  // tested so that both outcomes release the set, and the path survives because it lies in the
  // local buffer.
  SetupDiDestroyDeviceInfoList(set);
  if (!ok) return "";
  std::string path = detail->DevicePath;
  std::string key =
      "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
      "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\";
  for (char c : path) key += c == '\\' ? '#' : c;
  if (!SetDword(key + "\\#\\Control", "Linked", 1) ||
      !SetDword(key + "\\#\\Device Parameters", "Port Number", port)) {
    return "";
  }
  return path;
}

std::string ReadWhole(const std::string& path) {
  std::string data;
  // Sharing for writing lets the file be read while its writer still has it open. A file that
  // cannot be opened gives an empty string, the same as an empty file.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return data;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) data.append(chunk, got);
  CloseHandle(f);
  return data;
}

void WriteWhole(const std::string& path, const std::string& data) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(f);
}

// ---- the bench ----

class WineBench final : public Bench {
 public:
  WineBench(const char* name, const WindowsKind& windows)
      : Bench(windows), name_(name), boxes_(Win32System()), sys_(boxes_) {
    Attach(sys_);
    // Wine's spooler writes what reaches LPT1: to the host file the test names.
    if (const char* output = std::getenv("QUORREL_PROBE_LPT1")) {
      HKEY key;
      if (::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Printing\\Spooler", 0, nullptr, 0,
                          KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        ::RegSetValueExA(key, "LPT1:", 0, REG_SZ, reinterpret_cast<const BYTE*>(output),
                       static_cast<DWORD>(std::strlen(output) + 1));
        ::RegCloseKey(key);
      }
    }
  }

  // Only remembers the reason. RunScenario looks at it after the scenario has returned, and
  // failures take precedence over it.
  void Unsupported(const std::string& why) override { skipped = why; }

  void MakePackage(const std::string& omit) override {
    char temp[MAX_PATH];
    ::GetTempPathA(sizeof temp, temp);
    // GetTempPathA ends its path with a backslash, so the name is appended directly. The process
    // id and scenario name keep runs that go on at the same time apart.
    const std::string dir = std::string(temp) + "quorrel-probe-" +
                            std::to_string(::GetCurrentProcessId()) + "-" + name_;
    ::CreateDirectoryA(dir.c_str(), nullptr);
    ::SetCurrentDirectoryA(dir.c_str());
    // These paths are relative and rely on the directory set just above, as do the later uses of
    // "Windows x64\" in this class.
    for (const char* folder : {"Windows NT x86", "Windows x64"}) {
      ::CreateDirectoryA(folder, nullptr);
      for (const char* file : kPackageFiles) {
        // The omitted file is missing from both folders.
        if (omit != file) WriteWhole(std::string(folder) + "\\" + file, file);
      }
    }
  }

  // A driver of its own ("Quorrel Probe", from the dummy package files) and
  // a printer on LPT1: that uses it.
  bool AddPrinter(const std::string& name) override {
    return AddProbePrinter(name, Windows().environment, Windows().packageFolder);
  }

  std::string RefusedPrinterStep() override { return RefusedPrinterStepOn(Windows()); }

  std::string AddUsbPrinter(std::uint32_t portNumber) override {
    const std::string path = RegisterUsbPrinter(portNumber);
    // A different path would send the output where nobody collects it, so the mismatch is recorded
    // as a failure. An empty path is passed on for the scenario to deal with.
    if (!path.empty() && path != kProbePrinterPath) {
      Check(false, "registered at a path the script did not link: " + path);
    }
    return path;
  }

  // This program plays the driver installer: copied into the machine's
  // package folder with its plan beside it.
  void PlanDriverInstaller(const DriverInstallerPlan& plan) override {
    char self[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, self, sizeof self);
    Check(::CopyFileA(self, Windows().serialInstaller, FALSE) != 0, "cannot copy the program");
    WriteWhole(std::string(Windows().packageFolder) + "\\plan.txt",
               std::to_string(plan.showsWindow ? plan.windowAfterMs : 0) + " " +
                   std::to_string(plan.finalPageAfterMs));
  }

  bool BreakSpooler() override { return false; }

  Bitmap Logo() override {
    HDC screen = ::GetDC(nullptr);
    // Made from the screen's context, so it has the screen's colours; one made from a fresh memory
    // context would be monochrome. It does not depend on the context, which can be released right
    // away.
    HBITMAP logo = ::CreateCompatibleBitmap(screen, 308, 87);
    ::ReleaseDC(nullptr, screen);
    return reinterpret_cast<Bitmap>(logo);
  }

  Window NewWindow(const std::string& title, std::function<void(unsigned)> onTimer) override {
    const HWND window = MakeWindow(title.c_str());
    // ProbeWindowProc finds the handler by the window. No timer is started here; the handler gets
    // the id of whatever timer is later set on the window.
    if (onTimer) g_timerHandlers[window] = std::move(onTimer);
    return reinterpret_cast<Window>(window);
  }

  Window NewTabs(Window parent) override {
    // The tab class has to be registered through the common controls library first, or the window
    // below cannot be created.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    ::InitCommonControlsEx(&controls);
    const HWND tabs = ::CreateWindowExA(0, "SysTabControl32", "", WS_CHILD, 0, 0, 200, 100,
                                      reinterpret_cast<HWND>(parent), nullptr, nullptr, nullptr);
    for (int i = 0; i < 4; ++i) {
      TCITEMA item = {};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<char*>("tab");
      ::SendMessageA(tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
    return reinterpret_cast<Window>(tabs);
  }

  int TabFocus(Window tabs) override {
    return static_cast<int>(::SendMessageA(reinterpret_cast<HWND>(tabs), TCM_GETCURFOCUS, 0, 0));
  }

  void After(std::uint32_t ms, std::function<void()> event) override {
    // Only PumpUntil runs these, so an event that falls due while a message box is open waits
    // until pumping goes on. Added at 10000 with 500 ms, it runs on the first pass at or after
    // 10500.
    g_events.push_back({::GetTickCount64() + ms, std::move(event)});
  }

  void Pump(std::uint32_t ms, std::function<bool()> done) override { PumpUntil(done, ms); }

  std::uint64_t Now() override { return ::GetTickCount64(); }

  std::vector<PrinterState> Printers() override { return SpoolerPrinters(); }
  std::string DefaultPrinter() override { return SpoolerDefault(); }

  DriverState Driver(const std::string& name) override {
    DriverState state;
    DWORD needed = 0, count = 0;
    LPSTR environment = const_cast<LPSTR>(Windows().environment);
    ::EnumPrinterDriversA(nullptr, environment, 3, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed + 4);
    if (!::EnumPrinterDriversA(nullptr, environment, 3, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &needed, &count)) {
      return state;
    }
    // The spooler reports full paths; the scenarios compare file names.
    const auto leaf = [](const char* path) {
      const std::string text = path ? path : "";
      return text.substr(text.find_last_of('\\') + 1);
    };
    const auto* drivers = reinterpret_cast<const DRIVER_INFO_3A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (!drivers[i].pName || name != drivers[i].pName) continue;
      state.found = true;
      state.dataFile = leaf(drivers[i].pDataFile);
      for (const char* p = drivers[i].pDependentFiles; p && *p; p += std::strlen(p) + 1) {
        state.dependentFiles.push_back(leaf(p));
      }
    }
    return state;
  }

  std::string DeviceOutput(const std::string& path, std::size_t expected) override {
    std::string written;
    // The output may arrive late, so the file is read again every 100 ms, 50 times or about 5
    // seconds at most. Whatever is there by then is returned, even if shorter than expected, for
    // the caller to judge.
    for (int wait = 0; wait < 50 && written.size() < expected; ++wait) {
      ::Sleep(100);
      written = ReadWhole(path);
    }
    return written;
  }

  bool InDriverDirectory(const std::string& name) override {
    return ::GetFileAttributesA((DriverDir(Windows().environment) + "\\" + name).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
  }

 private:
  std::string name_;
  // Has to stay declared before sys_: members are built in this order, and sys_ is given a
  // reference to boxes_.
  AnsweredBoxes boxes_;
  ScenarioSystem sys_;
};

// ---- the driver installer this program plays ----

bool IsFakeDriverInstaller() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  const char* name = std::strrchr(path, '\\');
  return name && (lstrcmpiA(name + 1, "DPInst64.exe") == 0 ||
                  lstrcmpiA(name + 1, "DPInst32.exe") == 0);
}

// Shows its window, then adds a virtual serial port COM7 (and, at the same
// time, a port COM8 of another device), reaches its final page and stays a
// while.  A window time of 0: it never shows a window.
int FakeDriverInstaller() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string plan = path;
  plan = plan.substr(0, plan.rfind('\\') + 1) + "plan.txt";
  // The zeros remain if the plan is missing or unreadable, which leads to the branch that waits
  // without a window.
  unsigned long windowAfter = 0, finalPageAfter = 0;
  std::sscanf(ReadWhole(plan).c_str(), "%lu %lu", &windowAfter, &finalPageAfter);
  if (windowAfter == 0) {
    Sleep(90000);
    return 0;
  }
  PumpUntil({}, windowAfter);
  const HWND window = MakeWindow("Portwick V2.1");
  // Both times count from the start, so the wait that is left is the difference: a plan of "500
  // 1500" pumps 500 ms, makes the window and pumps 1000 more. The test keeps the unsigned
  // subtraction from wrapping when the page is not later than the window.
  PumpUntil({}, finalPageAfter > windowAfter ? finalPageAfter - windowAfter : 0);
  HKEY key;
  // HKEY_LOCAL_MACHINE\HARDWARE is rebuilt at each start of Windows and accepts only volatile
  // subkeys.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                      REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    // The 5 bytes are the four characters of "COM7" and the terminator, which a registry string
    // has to include.
    RegSetValueExA(key, "\\Device\\USBSER000", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM7"), 5);
    RegSetValueExA(key, "\\Device\\ProlificSerial0", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>("COM8"), 5);
    RegCloseKey(key);
  }
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002\\5&probe&0&1\\"
                      "Device Parameters",
                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    // Ties COM7 to this USB device. COM8 gets no such entry, and that is what tells the two new
    // ports apart.
    RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM7"), 5);
    RegCloseKey(key);
  }
  // The final page is a dialog-class child of the window. It comes after the registry entries, so
  // a program that waits for the page finds the ports already listed.
  CreateWindowExA(0, "#32770", "DPInst", WS_CHILD, 0, 0, 100, 100, window, nullptr, nullptr,
                  nullptr);
  PumpUntil({}, 20000);
  return 0;
}

int RunScenario(const Scenario& scenario, const WindowsKind& windows) {
  ResetEngineGlobals();
  WineBench bench(scenario.name, windows);
  scenario.run(bench);
  if (!bench.failures.empty()) {
    for (const std::string& f : bench.failures) std::printf("FAIL %s: %s\n", scenario.name, f.c_str());
    return 1;
  }
  if (!bench.skipped.empty()) {
    std::printf("SKIP %s: %s\n", scenario.name, bench.skipped.c_str());
    return 77;
  }
  // The spooler hands a job to the port file when the program ends; the
  // test script looks for each document, named after its printer, there.
  for (const ShownDocument& document : bench.Sys().documents) {
    if (document.ended) std::printf("LPT1-DOCUMENT %s\n", document.name.c_str());
  }
  std::printf("PASS %s\n", scenario.name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (IsFakeDriverInstaller()) return FakeDriverInstaller();
  if (argc < 2) {
    std::printf("usage: engine_probe SCENARIO | spooler-state\n");
    return 2;
  }
  const std::string what = argv[1];
  if (what == "spooler-state") {
    for (const PrinterState& p : SpoolerPrinters()) {
      std::printf("PRINTER\t%s\t%s\t%s\n", p.name.c_str(), p.driver.c_str(), p.port.c_str());
    }
    std::printf("DEFAULT\t%s\n", SpoolerDefault().c_str());
    for (const char* environment : {"Windows NT x86", "Windows x64"}) {
      for (const std::string& driver : SpoolerDrivers(environment)) {
        std::printf("DRIVER\t%s\t%s\n", driver.c_str(), environment);
      }
    }
    return 0;
  }
  const WindowsKind* windows = PrefixWindows();
  if (!windows) {
    std::printf("QUORREL_PROBE_WINDOWS names no kind of Windows (win32 or win64)\n");
    return 2;
  }
  if (what == "refused-printer-step") {
    const std::string why = RefusedPrinterStepOn(*windows);
    if (why.empty()) return 1;
    std::printf("REFUSED %s\n", why.c_str());
    return 0;
  }
  for (const Scenario& scenario : Scenarios()) {
    if (what == scenario.name) return RunScenario(scenario, *windows);
  }
  std::printf("unknown scenario %s\n", what.c_str());
  return 2;
}
