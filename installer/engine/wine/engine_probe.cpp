// Runs the engine against the real Win32 system (under wine64 in the tests):
//   engine_probe.exe CASE
// Cases: detect, spooler (installation, collision-free name, default printer
// by ordinal 202, clean-up), missing-file, usb-none, usb-printer (a registered
// interface whose device path the script links to a file), test-page (to
// LPT1:, which the script maps to a file), serial-snapshot, serial-installer
// (this program, copied as DPInst64.exe, plays the driver installer),
// properties (a stand-in properties sheet; timers run in a real message loop).
// Prints "PASS <case>", "SKIP <case>: <why>" or "FAIL <case>: <what>" lines
// and exits 0 (passed), 77 (skipped: the system lacks what the case needs)
// or 1 (failed).  Cases that install work in a fresh folder under the temp
// folder, made the current directory and filled with dummy package files.
#include <windows.h>
#include <setupapi.h>
#include <winspool.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quorrel/driver_installer.h"
#include "quorrel/serial_driver.h"
#include "quorrel/system_win32.h"
#include "quorrel/test_page.h"
#include "quorrel/usb_ports.h"

namespace {

using namespace quorrel;

// The real system, except that message boxes are recorded and answered
// (nobody is there to click) and printer device contexts are remembered.
class Recording final : public System {
 public:
  explicit Recording(System& real) : r_(real) {}
  std::vector<std::string> boxes;
  Dc lastPrinterDc = 0;
  int startDoc = 0, startPage = 0, endPage = 0, endDoc = 0;

  int MessageBoxA(Window, const char* text, const char*, unsigned type) override {
    boxes.push_back(text ? text : "");
    return (type & 0xF) == kMbYesNo ? kIdNo : kIdOk;
  }
  Dc CreateDCA(const char* device) override {
    lastPrinterDc = r_.CreateDCA(device);
    return lastPrinterDc;
  }

  std::uint16_t GetNativeProcessorArchitecture() override { return r_.GetNativeProcessorArchitecture(); }
  bool GetVersionExA(OsVersionInfo& i) override { return r_.GetVersionExA(i); }
  LangId GetUserDefaultUILanguage() override { return kLangEnglishUs; }
  void GetLocalTime(SystemTime& t) override { r_.GetLocalTime(t); }
  void Sleep(std::uint32_t ms) override { r_.Sleep(ms); }
  std::uint32_t GetLastError() override { return r_.GetLastError(); }
  std::string FormatMessageA(std::uint32_t c) override { return r_.FormatMessageA(c); }
  void OutputDebugStringA(const char* t) override { r_.OutputDebugStringA(t); }
  std::string GetCurrentDirectoryA() override { return r_.GetCurrentDirectoryA(); }
  bool PathFileExistsA(const char* p) override { return r_.PathFileExistsA(p); }
  bool DeleteFileA(const char* p) override { return r_.DeleteFileA(p); }
  bool CopyFileA(const char* f, const char* t, bool x) override { return r_.CopyFileA(f, t, x); }
  Handle CreateFileA(const char* p, std::uint32_t a, std::uint32_t s, std::uint32_t d,
                     std::uint32_t f) override {
    return r_.CreateFileA(p, a, s, d, f);
  }
  bool WriteFile(Handle h, const void* d, std::uint32_t n, std::uint32_t* w) override {
    return r_.WriteFile(h, d, n, w);
  }
  bool CloseHandle(Handle h) override { return r_.CloseHandle(h); }
  bool GetPrinterDriverDirectoryA(const char* e, char* b, std::uint32_t n) override {
    return r_.GetPrinterDriverDirectoryA(e, b, n);
  }
  bool AddPrinterDriverA(std::uint32_t l, const DriverInfo3& i) override { return r_.AddPrinterDriverA(l, i); }
  bool EnumPrinterNamesA(std::uint32_t f, const char* n, std::vector<std::string>& v) override {
    return r_.EnumPrinterNamesA(f, n, v);
  }
  Handle AddPrinterA(std::uint32_t l, const PrinterInfo2& i) override { return r_.AddPrinterA(l, i); }
  bool ClosePrinter(Handle p) override { return r_.ClosePrinter(p); }
  bool SetDefaultPrinterOrdinal202(const char* n) override { return r_.SetDefaultPrinterOrdinal202(n); }
  long RegOpenKeyExA(const char* k, std::uint32_t a, Handle& h) override { return r_.RegOpenKeyExA(k, a, h); }
  long RegQueryValueExA(Handle k, const char* n, std::uint32_t* t, void* d, std::uint32_t* s) override {
    return r_.RegQueryValueExA(k, n, t, d, s);
  }
  long RegEnumValueA(Handle k, std::uint32_t i, char* n, std::uint32_t* ns, std::uint32_t* t, void* d,
                     std::uint32_t* ds) override {
    return r_.RegEnumValueA(k, i, n, ns, t, d, ds);
  }
  long RegEnumKeyA(Handle k, std::uint32_t i, char* n, std::uint32_t s) override {
    return r_.RegEnumKeyA(k, i, n, s);
  }
  long RegCloseKey(Handle k) override { return r_.RegCloseKey(k); }
  Handle SetupDiGetClassDevsA(const Guid& g, std::uint32_t f) override { return r_.SetupDiGetClassDevsA(g, f); }
  bool SetupDiEnumDeviceInterfaces(Handle s, const Guid& g, std::uint32_t i, DeviceInterfaceData& d) override {
    return r_.SetupDiEnumDeviceInterfaces(s, g, i, d);
  }
  bool SetupDiGetDeviceInterfaceDetailA(Handle s, const DeviceInterfaceData& d, std::string& p) override {
    return r_.SetupDiGetDeviceInterfaceDetailA(s, d, p);
  }
  bool SetupDiDestroyDeviceInfoList(Handle s) override { return r_.SetupDiDestroyDeviceInfoList(s); }
  void ShellExecuteA(Window o, const char* v, const char* f, const char* p, const char* d, int s) override {
    r_.ShellExecuteA(o, v, f, p, d, s);
  }
  Window FindWindowA(const char* c, const char* t) override { return r_.FindWindowA(c, t); }
  Window FindWindowExA(Window p, Window a, const char* c, const char* t) override {
    return r_.FindWindowExA(p, a, c, t);
  }
  std::intptr_t SendMessageA(Window w, unsigned m, std::uintptr_t wp, std::intptr_t lp) override {
    return r_.SendMessageA(w, m, wp, lp);
  }
  void SetTimer(Window w, unsigned i, unsigned ms) override { r_.SetTimer(w, i, ms); }
  void KillTimer(Window w, unsigned i) override { r_.KillTimer(w, i); }
  void StartWorker(std::function<void()> work) override { r_.StartWorker(std::move(work)); }
  bool GetBitmapSize(Bitmap b, int& w, int& h) override { return r_.GetBitmapSize(b, w, h); }
  Dc CreateCompatibleDC(Dc d) override { return r_.CreateCompatibleDC(d); }
  void SelectObject(Dc d, Bitmap b) override { r_.SelectObject(d, b); }
  int StartDocA(Dc d, const char* n) override { return startDoc = r_.StartDocA(d, n); }
  int StartPage(Dc d) override { return startPage = r_.StartPage(d); }
  int DrawTextA(Dc d, const char* t, Rect& r, unsigned f) override { return r_.DrawTextA(d, t, r, f); }
  bool BitBlt(Dc d, int x, int y, int w, int h, Dc s, int sx, int sy, std::uint32_t rop) override {
    return r_.BitBlt(d, x, y, w, h, s, sx, sy, rop);
  }
  bool TextOutA(Dc d, int x, int y, const char* t) override { return r_.TextOutA(d, x, y, t); }
  int EndPage(Dc d) override { return endPage = r_.EndPage(d); }
  int EndDoc(Dc d) override { return endDoc = r_.EndDoc(d); }
  bool DeleteDC(Dc d) override { return r_.DeleteDC(d); }

 private:
  System& r_;
};

const char* g_case = "";
std::vector<std::string> g_failures;

void Check(bool ok, const std::string& what) {
  if (!ok) g_failures.push_back(what);
}

int Finish() {
  if (g_failures.empty()) {
    std::printf("PASS %s\n", g_case);
    return 0;
  }
  for (const std::string& f : g_failures) std::printf("FAIL %s: %s\n", g_case, f.c_str());
  return 1;
}

int Skip(const char* why) {
  std::printf("SKIP %s: %s\n", g_case, why);
  return 77;
}

// A fresh working folder with the dummy 64-bit package (every file but
// `omit`), made the current directory.
void MakePackage(const char* omit = "") {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string dir = std::string(temp) + "quorrel-probe-" + std::to_string(GetCurrentProcessId()) +
                    "-" + g_case;
  CreateDirectoryA(dir.c_str(), nullptr);
  SetCurrentDirectoryA(dir.c_str());
  CreateDirectoryA("Windows x64", nullptr);
  for (const char* name : {"P58.DLL", "P80.DLL", "P76.DLL", "P90.DLL", "P58.GPD", "P58C.GPD",
                           "P80.GPD", "P80C.GPD", "P90.GPD", "P76.GPD", "P76C.GPD", "UNIDRV.DLL",
                           "UNIDRVUI.DLL", "UNIDRV.HLP", "TTFSUB.GPD", "STDNAMES.GPD"}) {
    if (std::strcmp(name, omit) == 0) continue;
    const std::string path = std::string("Windows x64\\") + name;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, name, static_cast<DWORD>(std::strlen(name)), &written, nullptr);
    CloseHandle(f);
  }
}

std::string DriverDir() {
  char dir[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryA(nullptr, const_cast<LPSTR>("Windows x64"), 1,
                             reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed);
  return dir;
}

bool InDriverDir(const char* name) {
  return GetFileAttributesA((DriverDir() + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string DefaultPrinter() {
  char name[512] = {};
  DWORD size = sizeof name;
  return GetDefaultPrinterA(name, &size) ? name : "";
}

bool PrinterExists(const std::string& name) {
  std::vector<std::string> names;
  Win32System().EnumPrinterNamesA(kPrinterEnumLocal | kPrinterEnumConnections, "", names);
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The interface path of the printer the "usb-printer" case registers; the
// test script links it (in the prefix's dosdevices) to a file that stands
// for the printer and collects what is written to it.
const char kProbePrinterPath[] =
    "\\\\?\\usb#vid_0416&pid_5011#quorrel0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

bool SetDword(const std::string& key, const char* name, DWORD value) {
  HKEY handle;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return ok;
}

// Registers a present USB printer interface of a supported vendor on port
// `port`, online; returns its device path, empty on failure.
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
  detail->cbSize = sizeof *detail;
  const bool ok =
      SetupDiCreateDeviceInfoA(set, "USB\\VID_0416&PID_5011\\QUORREL0001", &kUsbDeviceClass,
                               nullptr, nullptr, 0, &device) &&
      SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) &&
      SetupDiCreateDeviceInterfaceA(set, &device, &printers, nullptr, 0, &iface) &&
      SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, sizeof buffer, nullptr, nullptr);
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

std::string ReadWhole(const char* path) {
  std::string data;
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return data;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) data.append(chunk, got);
  CloseHandle(f);
  return data;
}

int UsbPrinter() {
  const std::string path = RegisterUsbPrinter(3);
  if (path.empty()) return Skip("wine could not register a USB printer interface");
  std::printf("registered %s\n", path.c_str());
  Check(path == kProbePrinterPath, "not the path the script linked: " + path);

  // The ticket workers use it after the report returns: it lives to the end.
  static Recording sys(Win32System());
  char label[16] = "USB00X";
  Check(FindUsbPrinterPort(sys, label), "registered printer not found");
  Check(std::strcmp(label, "USB003") == 0, std::string("port name ") + label);

  g_reportLanguage = kLangEnglishUs;
  Check(ReportUsbPrinterPorts(sys), "report found no printer");
  Check(sys.boxes.size() == 1 && sys.boxes[0] == "Your USB printer's Port is :\r\n\tUSB003 ;\r\n",
        "report text");
  // The ticket is written by a worker thread; wait for it.
  const std::string expected = UsbPortTicket(kLangEnglishUs, 3);
  std::string written;
  for (int wait = 0; wait < 50 && written.size() < expected.size(); ++wait) {
    Sleep(100);
    written = ReadWhole(path.c_str());
  }
  Check(written == expected, "ticket bytes (" + std::to_string(written.size()) + " of " +
                                 std::to_string(expected.size()) + ")");
  return Finish();
}

// ---- windows and timers: a hidden window stands in for a dialog ----

std::function<void(HWND, unsigned)> g_onTimer;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && g_onTimer) {
    g_onTimer(window, static_cast<unsigned>(wParam));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow(const char* title, HWND parent = nullptr, const char* className = nullptr) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ProbeWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QuorrelProbe";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, className ? className : "QuorrelProbe", title,
                         parent ? WS_CHILD : WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// Pumps messages until `done` holds or `limitMs` passed; returns the time spent.
DWORD PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < limitMs) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return GetTickCount() - start;
}

int Properties() {
  Recording sys(Win32System());
  const HWND main = MakeWindow("Quorrel");
  if (!main) return Skip("wine cannot create windows here");
  PropertiesFollowUp state;
  state.m_uiLanguage = kLangEnglishUs;
  bool ended = false;
  g_onTimer = [&](HWND window, unsigned id) {
    if (MainDialogTimer(sys, reinterpret_cast<Window>(window), state, id)) ended = true;
  };
  OpenPrinterProperties(sys, reinterpret_cast<Window>(main), state, "REV-80 (copy 1)");
  const DWORD opened = GetTickCount();

  // The properties sheet of the printer, as the printer interface shows it
  // (wine's own printer interface has none); it appears a little later.
  PumpUntil([] { return false; }, 300);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  const HWND sheet = MakeWindow("REV-80 (copy 1) Properties");
  const HWND tabs = CreateWindowExA(0, "SysTabControl32", "", WS_CHILD, 0, 0, 200, 100, sheet,
                                    nullptr, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) {
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>("tab");
    SendMessageA(tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  PumpUntil([&] { return ended; }, 15000);
  const DWORD elapsed = GetTickCount() - opened;
  std::printf("tab with the focus: %ld; program ended after %lu ms\n",
              static_cast<long>(SendMessageA(tabs, TCM_GETCURFOCUS, 0, 0)),
              static_cast<unsigned long>(elapsed));
  Check(SendMessageA(tabs, TCM_GETCURFOCUS, 0, 0) == 2, "the port tab was not selected");
  Check(ended, "the program did not end");
  // Five seconds, with room for a slow machine.
  Check(elapsed >= 4900 && elapsed < 12000, "ended after " + std::to_string(elapsed) + " ms");
  Check(sys.boxes.empty(), "unexpected message box");
  return Finish();
}

// ---- the serial-port driver installer: this program plays it ----

bool IsFakeDriverInstaller() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  const char* name = std::strrchr(path, '\\');
  return name && lstrcmpiA(name + 1, "DPInst64.exe") == 0;
}

// Shows its window, adds a virtual serial port COM7 (and, at the same time,
// a port COM8 of another device), reaches its final page and stays a while.
int FakeDriverInstaller() {
  const HWND window = MakeWindow("Portwick V2.1");
  PumpUntil([] { return false; }, 1500);
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                      REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "\\Device\\USBSER000", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM7"), 5);
    RegSetValueExA(key, "\\Device\\ProlificSerial0", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>("COM8"), 5);
    RegCloseKey(key);
  }
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002\\5&probe&0&1\\"
                      "Device Parameters",
                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM7"), 5);
    RegCloseKey(key);
  }
  CreateWindowExA(0, "#32770", "DPInst", WS_CHILD, 0, 0, 100, 100, window, nullptr, nullptr,
                  nullptr);
  PumpUntil([] { return false; }, 20000);
  return 0;
}

int SerialInstaller() {
  // This program, copied into the package folder, is the driver installer.
  const HWND dialog = MakeWindow("Install Configuration");
  if (!dialog) return Skip("wine cannot create windows here");
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  MakePackage();
  if (!CopyFileA(self, "Windows x64\\DPInst64.exe", FALSE)) return Skip("cannot copy the program");

  Recording sys(Win32System());
  SerialPortSnapshot before, after;
  g_onTimer = [&](HWND window, unsigned id) {
    if (id == kSerialWatchTimerId) {
      WatchSerialDriverInstaller(sys, reinterpret_cast<Window>(window), kLangEnglishUs, before,
                                 after);
    }
  };
  BeginSerialDriverInstall(sys, reinterpret_cast<Window>(dialog), "x64", before);
  PumpUntil([&] { return !sys.boxes.empty(); }, 30000);
  Check(sys.boxes.size() == 1 && sys.boxes[0] == "The created COM port is:COM7;",
        "result: " + (sys.boxes.empty() ? std::string("none") : sys.boxes[0]));
  return Finish();
}

int Detect() {
  CDriverInstaller installer(Win32System());
  const char* arch = "";
  const char* os = "";
  Check(installer.DetectSystem(arch, os), "DetectSystem failed");
  std::printf("detected: %s, %s\n", os, arch);
  Check(std::strcmp(arch, "x64") == 0, std::string("64-bit wine reported as ") + arch);
  bool known = std::strcmp(os, "Unknow") == 0;
  for (const char* name : installer.m_osNames) known = known || name == os;
  Check(known, "OS name not from the table");
  return Finish();
}

int Spooler() {
  MakePackage();
  Recording sys(Win32System());
  CDriverInstaller installer(sys);

  Check(installer.InstallPrinter(0, 0, true, "LPT1:"), "first install failed");
  Check(installer.m_printerName == "RIZ-58", "first name " + installer.m_printerName);
  Check(PrinterExists("RIZ-58"), "printer RIZ-58 missing");
  Check(DefaultPrinter() == "RIZ-58", "default after first: " + DefaultPrinter());

  // The spooler took its copies; the staged files are gone.
  for (const char* name : {"P58.DLL", "P58.GPD", "UNIDRV.DLL", "UNIRES.DLL", "UNIDRV.HLP"}) {
    Check(!InDriverDir(name), std::string("staged file left: ") + name);
  }

  // The registered driver, as the spooler reports it.
  DWORD needed = 0, count = 0;
  EnumPrinterDriversA(nullptr, const_cast<LPSTR>("Windows x64"), 3, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed + 4);
  bool found = false;
  if (EnumPrinterDriversA(nullptr, const_cast<LPSTR>("Windows x64"), 3, buffer.data(),
                          static_cast<DWORD>(buffer.size()), &needed, &count)) {
    const auto* drivers = reinterpret_cast<const DRIVER_INFO_3A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (!drivers[i].pName || std::strcmp(drivers[i].pName, "RIZ-58") != 0) continue;
      found = true;
      std::string deps;
      for (const char* p = drivers[i].pDependentFiles; p && *p; p += std::strlen(p) + 1) {
        deps += p;
        deps += ';';
      }
      std::printf("driver RIZ-58: data %s, dependent %s\n", drivers[i].pDataFile, deps.c_str());
      Check(std::strstr(drivers[i].pDataFile, "P58.GPD") != nullptr, "data file");
      Check(deps.find("UNIRES.DLL") != std::string::npos, "UNIRES.DLL not dependent");
      Check(deps.find("P58.DLL") != std::string::npos, "plug-in not dependent");
    }
  }
  Check(found, "driver RIZ-58 not registered for Windows x64");

  // A second printer of the model gets the next free name and the default.
  Check(installer.InstallPrinter(0, 0, true, "LPT1:"), "second install failed");
  Check(installer.m_printerName == "RIZ-58 (copy 1)", "second name " + installer.m_printerName);
  Check(PrinterExists("RIZ-58 (copy 1)"), "printer RIZ-58 (copy 1) missing");
  Check(DefaultPrinter() == "RIZ-58 (copy 1)", "default after second: " + DefaultPrinter());
  Check(sys.boxes.empty(), "unexpected message box: " + (sys.boxes.empty() ? "" : sys.boxes[0]));
  return Finish();
}

int MissingFile() {
  MakePackage("UNIDRV.HLP");
  Recording sys(Win32System());
  CDriverInstaller installer(sys);
  Check(!installer.InstallPrinter(4, 3, false, "LPT1:"), "install without UNIDRV.HLP succeeded");
  Check(sys.boxes.size() == 1 &&
            sys.boxes[0] == "Malfunction !\nPls try using <Run as administrator>open this App",
        "copy-failure message");
  for (const char* name : {"P80.DLL", "P80C.GPD", "UNIDRV.DLL", "UNIDRVUI.DLL", "UNIRES.DLL",
                           "TTFSUB.GPD", "STDNAMES.GPD"}) {
    Check(InDriverDir(name), std::string("staged file missing: ") + name);
  }
  Check(!PrinterExists("REV-80C"), "printer created after a copy failure");
  return Finish();
}

int UsbNone() {
  Recording sys(Win32System());
  char label[16] = "USB00X";
  Check(!FindUsbPrinterPort(sys, label), "found a USB printer on an empty machine");
  Check(std::strcmp(label, "USB00X") == 0, "label changed");
  g_reportLanguage = kLangEnglishUs;
  Check(!ReportUsbPrinterPorts(sys), "report claimed a printer");
  Check(sys.boxes.size() == 1 && sys.boxes[0] == "Have not found a USB printer device !",
        "not-found message");
  return Finish();
}

int TestPage() {
  MakePackage();
  // Wine's spooler writes what reaches LPT1: to the host file the test names.
  const char* hostOutput = std::getenv("QUORREL_PROBE_LPT1");
  if (!hostOutput) return Skip("no printer-port output file was given");
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Printing\\Spooler", 0, nullptr, 0,
                      KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "LPT1:", 0, REG_SZ, reinterpret_cast<const BYTE*>(hostOutput),
                   static_cast<DWORD>(std::strlen(hostOutput) + 1));
    RegCloseKey(key);
  }

  Recording sys(Win32System());
  CDriverInstaller installer(sys);
  if (!installer.InstallPrinter(0, 2, false, "LPT1:")) return Skip("printer could not be made");
  HDC screen = GetDC(nullptr);
  HBITMAP logo = CreateCompatibleBitmap(screen, 308, 87);
  ReleaseDC(nullptr, screen);
  PrintTestPage(sys, installer.m_printerName.c_str(), reinterpret_cast<Bitmap>(logo),
                TestPageText(kLangEnglishUs));
  DeleteObject(logo);
  std::printf("printer dc %s, StartDoc %d, StartPage %d, EndPage %d, EndDoc %d\n",
              sys.lastPrinterDc ? "opened" : "not opened", sys.startDoc, sys.startPage,
              sys.endPage, sys.endDoc);
  if (!sys.lastPrinterDc) {
    return Skip("wine opens no device context for a printer with dummy driver files");
  }
  Check(sys.startDoc > 0 && sys.startPage > 0 && sys.endPage > 0 && sys.endDoc > 0,
        "the page did not go through the document calls");
  // The spooler hands the job to the port file when the program ends; the
  // test script looks for the document, named after the printer, there.
  std::printf("LPT1-DOCUMENT %s\n", installer.m_printerName.c_str());
  return Finish();
}

int SerialSnapshot() {
  SerialPortSnapshot snapshot;
  if (!SnapshotSerialPorts(Win32System(), snapshot)) {
    return Skip("this wine prefix has no HARDWARE\\DEVICEMAP\\SERIALCOMM key");
  }
  std::printf("serial ports: %d\n", snapshot.count);
  for (const SerialPortEntry& e : snapshot.entries) {
    Check(!e.name.empty() && !e.data.empty(), "empty serial entry");
  }
  return Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (IsFakeDriverInstaller()) return FakeDriverInstaller();
  if (argc < 2) {
    std::printf("usage: engine_probe CASE\n");
    return 2;
  }
  g_case = argv[1];
  const std::string c = g_case;
  if (c == "detect") return Detect();
  if (c == "spooler") return Spooler();
  if (c == "missing-file") return MissingFile();
  if (c == "usb-none") return UsbNone();
  if (c == "usb-printer") return UsbPrinter();
  if (c == "test-page") return TestPage();
  if (c == "serial-snapshot") return SerialSnapshot();
  if (c == "serial-installer") return SerialInstaller();
  if (c == "properties") return Properties();
  std::printf("unknown case %s\n", g_case);
  return 2;
}
