// The narrow interface between the installer's engine and the machine it runs
// on.  Every operating-system call the engine makes goes through one `System`:
//
//   * `Win32System()` (system_win32.h) is the real one, built only for Windows;
//     each method is a thin wrapper over the 8-bit (A) call of the same name.
//   * `MemoryMachine` (memory_machine.h) is a small in-memory model of a Windows
//     machine used by the tests on Linux.
//
// The engine takes a `System&` in every entry point and never includes a
// platform header.  Handles, records and constants below are our own portable
// spellings of the Windows ones; only the numeric values that the engine
// passes through (flags, error codes, message numbers) are the Windows values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorrel {

// Opaque handles.  0 is the null handle of every kind.
using Handle = std::uintptr_t;  // files, registry keys, device sets, printers
using Window = std::uintptr_t;  // top-level and child windows
using Dc = std::uintptr_t;      // graphics device contexts
using Bitmap = std::uintptr_t;  // bitmaps (the dialog's logo)
using LangId = std::uint16_t;   // user-interface language code

constexpr Handle kInvalidHandle = ~static_cast<Handle>(0);

// Error codes the engine looks at or passes on (the Windows values).
constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorMoreData = 234;
constexpr long kErrorNoMoreItems = 259;
constexpr long kErrorUnknownPort = 1796;
constexpr long kErrorUnknownPrinterDriver = 1797;
constexpr long kErrorPrinterAlreadyExists = 1802;

// Languages.
constexpr LangId kLangChinesePrc = 0x0804;
constexpr LangId kLangEnglishUs = 0x0409;

// Processor architectures of the native system information.
constexpr std::uint16_t kArchIntel = 0;
constexpr std::uint16_t kArchIa64 = 6;
constexpr std::uint16_t kArchAmd64 = 9;
constexpr std::uint16_t kArchUnknown = 0xFFFF;

// Message box types and answers.
constexpr unsigned kMbOk = 0x0;
constexpr unsigned kMbYesNo = 0x4;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Window messages and show commands.
constexpr unsigned kTcmSetCurFocus = 0x1330;
constexpr int kSwShow = 5;

// Registry.
constexpr std::uint32_t kKeyRead = 0x20019;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

// Spooler.
constexpr std::uint32_t kPrinterEnumLocal = 0x2;
constexpr std::uint32_t kPrinterEnumConnections = 0x4;
constexpr std::uint32_t kPrinterAttributeLocal = 0x40;

// Files.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kFileAttributeNormal = 0x80;

// Device interfaces.
constexpr std::uint32_t kDigcfPresent = 0x2;
constexpr std::uint32_t kDigcfDeviceInterface = 0x10;
constexpr std::uint32_t kSpintActive = 0x1;

// Graphics.
constexpr unsigned kDtNoClip = 0x100;
constexpr std::uint32_t kSrcCopy = 0x00CC0020;

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// The USB printing class, {28d78fad-5a12-11d1-ae5b-0000f803a8c2}.
constexpr Guid kGuidDevinterfaceUsbPrint = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

// OSVERSIONINFOA, the fields the engine reads.  `size` is the record size the
// caller declares (148 for the 8-bit record).
struct OsVersionInfo {
  std::uint32_t size = 0;
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t buildNumber = 0;
  std::uint32_t platformId = 0;
};

// SYSTEMTIME.
struct SystemTime {
  std::uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
  std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// DRIVER_INFO_3A.  Null pointers stay null; `dependentFiles` is a multi-string
// (NUL-separated names ended by an empty name).
struct DriverInfo3 {
  std::uint32_t cVersion = 0;
  const char* pName = nullptr;
  const char* pEnvironment = nullptr;
  const char* pDriverPath = nullptr;
  const char* pDataFile = nullptr;
  const char* pConfigFile = nullptr;
  const char* pHelpFile = nullptr;
  const char* pDependentFiles = nullptr;
  const char* pMonitorName = nullptr;
  const char* pDefaultDataType = nullptr;
};

// PRINTER_INFO_2A.  The device mode and security descriptor are opaque
// pointers here; the engine always passes null.
struct PrinterInfo2 {
  const char* pServerName = nullptr;
  const char* pPrinterName = nullptr;
  const char* pShareName = nullptr;
  const char* pPortName = nullptr;
  const char* pDriverName = nullptr;
  const char* pComment = nullptr;
  const char* pLocation = nullptr;
  const void* pDevMode = nullptr;
  const char* pSepFile = nullptr;
  const char* pPrintProcessor = nullptr;
  const char* pDatatype = nullptr;
  const char* pParameters = nullptr;
  const void* pSecurityDescriptor = nullptr;
  std::uint32_t Attributes = 0;
  std::uint32_t Priority = 0;
  std::uint32_t DefaultPriority = 0;
  std::uint32_t StartTime = 0;
  std::uint32_t UntilTime = 0;
  std::uint32_t Status = 0;
  std::uint32_t cJobs = 0;
  std::uint32_t AveragePPM = 0;
};

// SP_DEVICE_INTERFACE_DATA.  `cbSize` is what the caller declares (28).
struct DeviceInterfaceData {
  std::uint32_t cbSize = 0;
  Guid interfaceClassGuid{};
  std::uint32_t flags = 0;
  std::uintptr_t reserved = 0;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class System {
 public:
  virtual ~System() = default;

  // --- system information ---
  // GetNativeSystemInfo: the processor architecture.
  virtual std::uint16_t GetNativeProcessorArchitecture() = 0;
  // GetVersionExA; false when the system refuses.
  virtual bool GetVersionExA(OsVersionInfo& info) = 0;
  virtual LangId GetUserDefaultUILanguage() = 0;
  virtual void GetLocalTime(SystemTime& time) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual std::uint32_t GetLastError() = 0;
  // FormatMessageA from the system table, inserts ignored, language 0x400.
  // Empty when the code has no text.
  virtual std::string FormatMessageA(std::uint32_t code) = 0;

  // --- user-visible output ---
  // A modal message box; owner 0 lets the thread's active window own it.
  virtual int MessageBoxA(Window owner, const char* text, const char* caption,
                          unsigned type) = 0;
  virtual void OutputDebugStringA(const char* text) = 0;

  // --- files ---
  // GetCurrentDirectoryA: the current directory, without a final backslash
  // (unless it is a drive root).
  virtual std::string GetCurrentDirectoryA() = 0;
  virtual bool PathFileExistsA(const char* path) = 0;
  virtual bool DeleteFileA(const char* path) = 0;
  virtual bool CopyFileA(const char* from, const char* to, bool failIfExists) = 0;
  // CreateFileA without security attributes and template.
  virtual Handle CreateFileA(const char* path, std::uint32_t access,
                             std::uint32_t share, std::uint32_t disposition,
                             std::uint32_t flags) = 0;
  virtual bool WriteFile(Handle file, const void* data, std::uint32_t size,
                         std::uint32_t* written) = 0;
  virtual bool CloseHandle(Handle handle) = 0;

  // --- print spooler ---
  // GetPrinterDriverDirectoryA(no server, environment, level 1) into a
  // zero-filled buffer of `size` bytes.
  virtual bool GetPrinterDriverDirectoryA(const char* environment, char* buffer,
                                          std::uint32_t size) = 0;
  virtual bool AddPrinterDriverA(std::uint32_t level, const DriverInfo3& info) = 0;
  // EnumPrintersA at level 2: the implementation asks for the size first and
  // then reads into a buffer of that size plus 4 bytes; false when the buffer
  // cannot be had or the second call fails.  On success `names` holds the
  // printer names in the spooler's order.
  virtual bool EnumPrinterNamesA(std::uint32_t flags, const char* name,
                                 std::vector<std::string>& names) = 0;
  // AddPrinterA(no server, level 2); 0 on failure (see GetLastError).
  virtual Handle AddPrinterA(std::uint32_t level, const PrinterInfo2& info) = 0;
  virtual bool ClosePrinter(Handle printer) = 0;
  // The set-default-printer operation that winspool.drv exports by ordinal
  // 202, called with the printer name only.
  virtual bool SetDefaultPrinterOrdinal202(const char* printerName) = 0;

  // --- registry (HKEY_LOCAL_MACHINE only) ---
  virtual long RegOpenKeyExA(const char* subKey, std::uint32_t access,
                             Handle& key) = 0;
  // RegQueryValueExA; `*size` in: buffer size, out: bytes stored or needed.
  virtual long RegQueryValueExA(Handle key, const char* valueName,
                                std::uint32_t* type, void* data,
                                std::uint32_t* size) = 0;
  // RegEnumValueA; `*nameSize` and `*dataSize` as in Windows.
  virtual long RegEnumValueA(Handle key, std::uint32_t index, char* name,
                             std::uint32_t* nameSize, std::uint32_t* type,
                             void* data, std::uint32_t* dataSize) = 0;
  virtual long RegEnumKeyA(Handle key, std::uint32_t index, char* name,
                           std::uint32_t size) = 0;
  virtual long RegCloseKey(Handle key) = 0;

  // --- SetupAPI device interfaces ---
  // SetupDiGetClassDevsA(class, no enumerator, no window, flags).
  virtual Handle SetupDiGetClassDevsA(const Guid& classGuid,
                                      std::uint32_t flags) = 0;
  virtual bool SetupDiEnumDeviceInterfaces(Handle set, const Guid& classGuid,
                                           std::uint32_t memberIndex,
                                           DeviceInterfaceData& data) = 0;
  // SetupDiGetDeviceInterfaceDetailA: the implementation asks for the size,
  // allocates and reads the detail record (with the record size the platform
  // declares); on success `devicePath` holds its 8-bit device path.
  virtual bool SetupDiGetDeviceInterfaceDetailA(Handle set,
                                                const DeviceInterfaceData& data,
                                                std::string& devicePath) = 0;
  virtual bool SetupDiDestroyDeviceInfoList(Handle set) = 0;

  // --- processes, windows, timers, threads ---
  // ShellExecuteA; parameters and directory may be null.
  virtual void ShellExecuteA(Window owner, const char* verb, const char* file,
                             const char* parameters, const char* directory,
                             int show) = 0;
  // FindWindowA / FindWindowExA; a null class or title matches any.
  virtual Window FindWindowA(const char* className, const char* title) = 0;
  virtual Window FindWindowExA(Window parent, Window childAfter,
                               const char* className, const char* title) = 0;
  virtual std::intptr_t SendMessageA(Window window, unsigned message,
                                     std::uintptr_t wParam,
                                     std::intptr_t lParam) = 0;
  virtual void SetTimer(Window window, unsigned id, unsigned milliseconds) = 0;
  virtual void KillTimer(Window window, unsigned id) = 0;
  // Starts a short-lived worker that owns `work` and everything it captured.
  // Nobody waits for it.
  virtual void StartWorker(std::function<void()> work) = 0;

  // --- graphics ---
  // GetObjectA on a bitmap: its width and height in pixels.
  virtual bool GetBitmapSize(Bitmap bitmap, int& width, int& height) = 0;
  virtual Dc CreateCompatibleDC(Dc dc) = 0;
  virtual void SelectObject(Dc dc, Bitmap bitmap) = 0;
  // CreateDCA(no driver, device, no port, no device mode).
  virtual Dc CreateDCA(const char* device) = 0;
  // StartDocA with a DOCINFOA of size 20: only the document name is set.
  virtual int StartDocA(Dc dc, const char* documentName) = 0;
  virtual int StartPage(Dc dc) = 0;
  virtual int DrawTextA(Dc dc, const char* text, Rect& rect, unsigned format) = 0;
  virtual bool BitBlt(Dc dest, int x, int y, int width, int height, Dc source,
                      int sourceX, int sourceY, std::uint32_t rop) = 0;
  virtual bool TextOutA(Dc dc, int x, int y, const char* text) = 0;
  virtual int EndPage(Dc dc) = 0;
  virtual int EndDoc(Dc dc) = 0;
  virtual bool DeleteDC(Dc dc) = 0;
};

}  // namespace quorrel
