// MemoryMachine: a small in-memory model of a Windows machine that implements
// `System` for the tests on Linux (target quorrel_system_memory).
//
// A test builds the machine it needs, runs engine code against it and reads
// back what happened:
//
//   MemoryMachine m;                                   // Windows 10, x86, English
//   m.SetVersion(6, 3); m.SetNativeArchitecture(kArchAmd64);
//   m.SetUiLanguage(kLangChinesePrc);
//   m.AddPackageFiles("Windows x64", {"P58.DLL", "P58.GPD", "UNIDRV.DLL"});
//   m.AddPrinter("RIZ-58");                            // existing printer
//   std::string path = m.AddUsbPrinter({"vid_0416", "pid_5011", "6&1", 1});
//   Window w = m.AddWindow("#32770", "Portwick V2.1"); // appears now
//   m.At(2000, [&] { m.CloseWindow(w); });             // closes 2 s later
//   m.OnMessageBox([](const MessageBoxRecord&) { return kIdYes; });
//   ... run engine code with `m` as its System ...
//   m.MessageBoxes(), m.DebugOutput(), m.Drivers(), m.Printers(),
//   m.DeviceOutput(path), m.GdiCalls(), m.ShellExecutes(), m.Sleeps() ...
//
// Faithful where the engine relies on it: paths and registry keys ignore
// letter case; a message box blocks for its dwell time while timers fire;
// an unreachable spooler fails the driver-directory query with
// RPC_S_SERVER_UNAVAILABLE; the spooler checks that a driver's files are in the driver
// directory (and keeps its own copies), that a printer's driver, port and name
// are acceptable, and sets GetLastError on every failure; printer names are
// unique ignoring case, as on Windows.  Time only moves by Sleep, RunFor and
// Advance; events scheduled with At run when the clock passes them, timers
// fire (to the window's timer handler) only in RunFor, as a message loop would.
// Workers run at once unless SetWorkersDeferred(true).
// Not thread-safe: one test thread drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorrel/system.h"

namespace quorrel {

struct MessageBoxRecord {
  Window owner = 0;
  std::string text;
  std::string caption;  // empty for a null caption
  unsigned type = 0;
};

struct ShellExecuteRecord {
  Window owner = 0;
  std::string verb, file, parameters, directory;
  bool hasParameters = false, hasDirectory = false;
  int show = 0;
};

struct SentMessageRecord {
  Window window = 0;
  unsigned message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// A registered driver with every field of the record it was added with (an
// absent text is recorded as hasX = false).
struct DriverRecord {
  std::uint32_t cVersion = 0;
  std::string name, environment, driverPath, dataFile, configFile, helpFile;
  std::vector<std::string> dependentFiles;  // the multi-string, split
  bool hasMonitorName = false;
  std::string defaultDataType;
};

// A printer with every field of the level-2 record it was added with.
struct PrinterRecord {
  std::string name, portName, driverName, printProcessor, datatype;
  bool hasServerName = false, hasShareName = false, hasComment = false,
       hasLocation = false, hasDevMode = false, hasSepFile = false,
       hasParameters = false, hasSecurityDescriptor = false;
  std::uint32_t attributes = 0, priority = 0, defaultPriority = 0,
                startTime = 0, untilTime = 0, status = 0, cJobs = 0,
                averagePpm = 0;
};

// One graphics call on a device context, in call order.
struct GdiCall {
  std::string op;  // "DrawTextA", "BitBlt", "TextOutA", "StartDocA", ...
  Dc dc = 0;
  int x = 0, y = 0, width = 0, height = 0;  // positions of BitBlt / TextOutA
  Rect rect;                                // DrawTextA
  unsigned format = 0;                      // DrawTextA
  std::string text;                         // text or document name
  Dc source = 0;                            // BitBlt
  Bitmap selected = 0;                      // the bitmap selected into source
  std::uint32_t rop = 0;
};

// A document that reached a printer through the graphics interface.
struct PrintedDocument {
  std::string printer;
  std::string name;
  int pages = 0;
  bool ended = false;
};

struct UsbPrinterSetup {
  std::string vendor = "vid_0416";  // "vid_xxxx"
  std::string product = "pid_5011"; // "pid_xxxx"
  std::string instance = "6&1a2b3c4d&0&1";
  std::uint32_t portNumber = 1;
  bool linked = true;                  // the "Linked" value (1 or 0)
  std::uint32_t flags = kSpintActive;  // the interface flags
};

class MemoryMachine : public System {
 public:
  MemoryMachine();
  ~MemoryMachine() override;

  // ---------- setting up ----------
  void SetNativeArchitecture(std::uint16_t architecture);  // default x86
  void SetVersion(std::uint32_t major, std::uint32_t minor);  // default 10.0
  void SetVersionQueryFails(bool fails);
  void SetUiLanguage(LangId language);  // default 0x0409
  void SetLocalTime(const SystemTime& time);  // the clock's time at Now() == 0
  void SetCurrentDirectory(const std::string& path);  // default "C:\Setup"

  // Files (absolute, or relative to the current directory).
  void AddFile(const std::string& path, const std::string& content = "");
  // Files `names` in the folder `folder` of the current directory; each
  // file's content is its own name.
  void AddPackageFiles(const std::string& folder,
                       const std::vector<std::string>& names);
  bool HasFile(const std::string& path) const;
  std::string FileContent(const std::string& path) const;
  void RemoveFile(const std::string& path);
  // The names of the files directly inside a folder, sorted.
  std::vector<std::string> FilesIn(const std::string& folder) const;
  // The spooler's driver directory of an environment ("Windows NT x86" ->
  // "C:\Windows\system32\spool\drivers\W32X86", "Windows x64" -> "...\x64").
  static std::string DriverDirectory(const std::string& environment);
  // Makes CopyFileA to this destination fail (access denied).
  void FailCopyTo(const std::string& path);

  // Spooler.
  void AddPort(const std::string& port);  // LPT1:, LPT2:, COM1:, FILE: exist
  void AddPrinter(const std::string& name, const std::string& driver = "",
                  const std::string& port = "LPT1:");
  // A driver registered earlier (replaces one of the same name and environment).
  void AddDriver(const DriverRecord& driver);
  void SetAddPrinterDriverError(std::uint32_t error);  // 0: none
  void SetAddPrinterError(std::uint32_t error);        // 0: none
  void SetDefaultPrinterError(std::uint32_t error);    // 0: none
  void SetEnumPrintersFails(bool fails);
  void SetDriverDirectoryFails(bool fails);

  // Registry under HKEY_LOCAL_MACHINE ("SYSTEM\...", no root prefix).
  void CreateRegistryKey(const std::string& key);
  void SetRegistryValue(const std::string& key, const std::string& name,
                        std::uint32_t type, const std::string& bytes);
  void SetRegistryString(const std::string& key, const std::string& name,
                         const std::string& value);  // REG_SZ with its NUL
  void SetRegistryDword(const std::string& key, const std::string& name,
                        std::uint32_t value);
  void DeleteRegistryValue(const std::string& key, const std::string& name);
  void DeleteRegistryKey(const std::string& key);  // with its subkeys
  bool HasRegistryKey(const std::string& key) const;
  // Open registry keys not yet closed.
  int OpenRegistryKeys() const;

  // USB printers: an interface of the USB printing class, its registry keys
  // ("Control"/"Linked", "Device Parameters"/"Port Number"), its printer
  // port "USB%03d" and a device that records what is written to it.
  // Returns the device path.
  std::string AddUsbPrinter(const UsbPrinterSetup& setup);
  void RemoveUsbPrinter(const std::string& devicePath);
  std::string DeviceOutput(const std::string& devicePath) const;
  void SetClassDevsFails(bool fails);
  void SetDetailReadFails(bool fails);
  void SetDeviceOpenFails(const std::string& devicePath, bool fails);
  // Device sets and device handles not yet released.
  int OpenDeviceSets() const;
  int OpenFileHandles() const;

  // Windows.  Titles and classes are matched ignoring case, as FindWindow does.
  Window AddWindow(const std::string& className, const std::string& title,
                   Window parent = 0);
  void CloseWindow(Window window);  // closes its children too
  bool IsWindowOpen(Window window) const;
  void SetTimerHandler(Window window, std::function<void(unsigned id)> handler);
  bool IsTimerRunning(Window window, unsigned id) const;
  unsigned TimerPeriod(Window window, unsigned id) const;  // 0 when stopped

  // Graphics.
  Bitmap AddBitmap(int width, int height);

  // Answers to message boxes; the default answers IDOK, and IDNO to a
  // Yes/No question.  The handler runs inside MessageBoxA.
  void OnMessageBox(std::function<int(const MessageBoxRecord&)> handler);
  // How long a box stays up before it is answered (default 0: at once).
  // Meanwhile the box's message loop runs the clock and fires due timers,
  // nested inside the call that showed the box, as on Windows.
  void SetMessageBoxDwell(std::uint64_t milliseconds);
  // Runs inside ShellExecuteA after the call is recorded.
  void OnShellExecute(std::function<void(const ShellExecuteRecord&)> handler);

  // Clock.
  std::uint64_t Now() const;  // milliseconds since the machine was built
  void At(std::uint64_t when, std::function<void()> event);
  void Advance(std::uint64_t milliseconds);  // runs due events, no timers
  void RunFor(std::uint64_t milliseconds);   // also fires due timers

  // Workers.
  void SetWorkersDeferred(bool deferred);
  int PendingWorkers() const;
  void RunPendingWorkers();

  // ---------- reading back ----------
  const std::vector<MessageBoxRecord>& MessageBoxes() const;
  const std::vector<std::string>& DebugOutput() const;
  const std::vector<std::uint32_t>& Sleeps() const;
  const std::vector<ShellExecuteRecord>& ShellExecutes() const;
  const std::vector<SentMessageRecord>& SentMessages() const;
  const std::vector<GdiCall>& GdiCalls() const;
  const std::vector<PrintedDocument>& PrintedDocuments() const;
  // Names of the System calls made, in order, each with its first text
  // argument when it has one ("DeleteFileA C:\...\P58.DLL"); CopyFileA
  // shows both paths: "CopyFileA Windows NT x86\P58.DLL -> C:\...\P58.DLL".
  const std::vector<std::string>& Calls() const;
  std::vector<DriverRecord> Drivers() const;
  std::vector<PrinterRecord> Printers() const;
  const PrinterRecord* FindPrinter(const std::string& name) const;
  std::string DefaultPrinter() const;  // empty when none
  int OpenPrinterHandles() const;
  int LiveDcs() const;

  // ---------- System ----------
  std::uint16_t GetNativeProcessorArchitecture() override;
  bool GetVersionExA(OsVersionInfo& info) override;
  LangId GetUserDefaultUILanguage() override;
  void GetLocalTime(SystemTime& time) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetLastError() override;
  std::string FormatMessageA(std::uint32_t code) override;
  int MessageBoxA(Window owner, const char* text, const char* caption,
                  unsigned type) override;
  void OutputDebugStringA(const char* text) override;
  std::string GetCurrentDirectoryA() override;
  bool PathFileExistsA(const char* path) override;
  bool DeleteFileA(const char* path) override;
  bool CopyFileA(const char* from, const char* to, bool failIfExists) override;
  Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t flags) override;
  bool WriteFile(Handle file, const void* data, std::uint32_t size,
                 std::uint32_t* written) override;
  bool CloseHandle(Handle handle) override;
  bool GetPrinterDriverDirectoryA(const char* environment, char* buffer,
                                  std::uint32_t size) override;
  bool AddPrinterDriverA(std::uint32_t level, const DriverInfo3& info) override;
  bool EnumPrinterNamesA(std::uint32_t flags, const char* name,
                         std::vector<std::string>& names) override;
  Handle AddPrinterA(std::uint32_t level, const PrinterInfo2& info) override;
  bool ClosePrinter(Handle printer) override;
  bool SetDefaultPrinterOrdinal202(const char* printerName) override;
  long RegOpenKeyExA(const char* subKey, std::uint32_t access,
                     Handle& key) override;
  long RegQueryValueExA(Handle key, const char* valueName, std::uint32_t* type,
                        void* data, std::uint32_t* size) override;
  long RegEnumValueA(Handle key, std::uint32_t index, char* name,
                     std::uint32_t* nameSize, std::uint32_t* type, void* data,
                     std::uint32_t* dataSize) override;
  long RegEnumKeyA(Handle key, std::uint32_t index, char* name,
                   std::uint32_t size) override;
  long RegCloseKey(Handle key) override;
  Handle SetupDiGetClassDevsA(const Guid& classGuid, std::uint32_t flags) override;
  bool SetupDiEnumDeviceInterfaces(Handle set, const Guid& classGuid,
                                   std::uint32_t memberIndex,
                                   DeviceInterfaceData& data) override;
  bool SetupDiGetDeviceInterfaceDetailA(Handle set,
                                        const DeviceInterfaceData& data,
                                        std::string& devicePath) override;
  bool SetupDiDestroyDeviceInfoList(Handle set) override;
  void ShellExecuteA(Window owner, const char* verb, const char* file,
                     const char* parameters, const char* directory,
                     int show) override;
  Window FindWindowA(const char* className, const char* title) override;
  Window FindWindowExA(Window parent, Window childAfter, const char* className,
                       const char* title) override;
  std::intptr_t SendMessageA(Window window, unsigned message,
                             std::uintptr_t wParam,
                             std::intptr_t lParam) override;
  void SetTimer(Window window, unsigned id, unsigned milliseconds) override;
  void KillTimer(Window window, unsigned id) override;
  void StartWorker(std::function<void()> work) override;
  bool GetBitmapSize(Bitmap bitmap, int& width, int& height) override;
  Dc CreateCompatibleDC(Dc dc) override;
  void SelectObject(Dc dc, Bitmap bitmap) override;
  Dc CreateDCA(const char* device) override;
  int StartDocA(Dc dc, const char* documentName) override;
  int StartPage(Dc dc) override;
  int DrawTextA(Dc dc, const char* text, Rect& rect, unsigned format) override;
  bool BitBlt(Dc dest, int x, int y, int width, int height, Dc source,
              int sourceX, int sourceY, std::uint32_t rop) override;
  bool TextOutA(Dc dc, int x, int y, const char* text) override;
  int EndPage(Dc dc) override;
  int EndDoc(Dc dc) override;
  bool DeleteDC(Dc dc) override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorrel
