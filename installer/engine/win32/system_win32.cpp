// The Win32 system: every method is the 8-bit (A) call of its name, with the
// records converted between our portable spellings and the Windows ones.
#include "quorrel/system_win32.h"

#include <windows.h>
#include <setupapi.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <new>

// winspool.drv's set-default-printer operation, imported by ordinal 202 (the
// import library is made from a .def by the build).
extern "C" __declspec(dllimport) BOOL WINAPI QuorrelSetDefaultPrinterA(LPCSTR printerName);

namespace quorrel {

namespace {

// Handles cross the portable interface as plain integers, and this turns one back into its Windows
// type. The bits are kept as they are, so a handle made by Raw comes back unchanged.
template <typename T>
T As(std::uintptr_t value) {
  return reinterpret_cast<T>(value);
}

// The inverse of As. A null handle becomes 0, but INVALID_HANDLE_VALUE becomes an integer with
// every bit set, so a test for 0 does not catch the failure of calls that return that value.
template <typename T>
std::uintptr_t Raw(T handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

// The spooler's records and calls declare even their input strings as writable. The cast copies
// nothing, so the caller's text has to stay alive until the Windows call returns.
LPSTR Mutable(const char* text) { return const_cast<LPSTR>(text); }

GUID ToGuid(const Guid& guid) {
  GUID result;
  result.Data1 = guid.data1;
  result.Data2 = guid.data2;
  result.Data3 = guid.data3;
  std::memcpy(result.Data4, guid.data4, 8);
  return result;
}

Guid FromGuid(const GUID& guid) {
  Guid result;
  result.data1 = guid.Data1;
  result.data2 = guid.Data2;
  result.data3 = guid.Data3;
  std::memcpy(result.data4, guid.Data4, 8);
  return result;
}

// Thread entry for StartWorker. The parameter is a heap-allocated function that this thread owns,
// so it is deleted here once it has run and nobody else may touch it after the thread starts.
DWORD WINAPI RunWorker(LPVOID parameter) {
  auto* work = static_cast<std::function<void()>*>(parameter);
  (*work)();
  delete work;
  return 0;
}

// Holds no fields; anything that lasts lives in Windows behind the handles. The leading :: on the
// calls matters, because the methods carry the names of the Windows functions and an unqualified
// call would find the method itself.
class Win32 final : public System {
 public:
  std::uint16_t GetNativeProcessorArchitecture() override {
    SYSTEM_INFO info;
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
  }

  bool GetVersionExA(OsVersionInfo& info) override {
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    // The size comes from the caller's record, and Windows refuses the call if it matches no
    // version record it knows. On failure the other fields of info keep their old values.
    version.dwOSVersionInfoSize = info.size;
    if (!::GetVersionExA(&version)) return false;
    info.majorVersion = version.dwMajorVersion;
    info.minorVersion = version.dwMinorVersion;
    info.buildNumber = version.dwBuildNumber;
    info.platformId = version.dwPlatformId;
    return true;
  }

  LangId GetUserDefaultUILanguage() override { return ::GetUserDefaultUILanguage(); }

  void GetLocalTime(SystemTime& time) override {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    time.year = now.wYear;
    time.month = now.wMonth;
    time.dayOfWeek = now.wDayOfWeek;
    time.day = now.wDay;
    time.hour = now.wHour;
    time.minute = now.wMinute;
    time.second = now.wSecond;
    time.milliseconds = now.wMilliseconds;
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
  // The error belongs to the calling thread and the next Windows call may replace it, so ask on
  // the thread that failed and before doing anything else.
  std::uint32_t GetLastError() override { return ::GetLastError(); }

  std::string FormatMessageA(std::uint32_t code) override {
    LPSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER Windows allocates the text and stores its address in
    // `text`, which is why the address of the pointer is passed as if it were a string. Inserts
    // are ignored because no arguments are supplied for them.
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // A code without a system message gives length 0 and so an empty string. The text is copied
    // before LocalFree releases the block that Windows allocated.
    std::string result = length && text ? std::string(text, length) : std::string();
    if (text) ::LocalFree(text);
    return result;
  }

  int MessageBoxA(Window owner, const char* text, const char* caption,
                  unsigned type) override {
    // Like the dialog framework's message boxes: without an owner, the
    // thread's active window owns the box, so the dialog waits for it.
    HWND parent = owner ? As<HWND>(owner) : ::GetActiveWindow();
    return ::MessageBoxA(parent, text, caption, type);
  }

  void OutputDebugStringA(const char* text) override { ::OutputDebugStringA(text); }

  std::string GetCurrentDirectoryA() override {
    char buffer[MAX_PATH + 1];
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed, terminator included. With 261 bytes, a path of 300 characters returns 301, fails the
    // test below and gives an empty string, as an outright failure (0) does.
    const DWORD length = ::GetCurrentDirectoryA(sizeof buffer, buffer);
    return length && length < sizeof buffer ? std::string(buffer, length)
                                            : std::string();
  }

  bool PathFileExistsA(const char* path) override { return ::PathFileExistsA(path); }
  bool DeleteFileA(const char* path) override { return ::DeleteFileA(path); }
  bool CopyFileA(const char* from, const char* to, bool failIfExists) override {
    return ::CopyFileA(from, to, failIfExists);
  }

  Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t flags) override {
    // Failure comes back as INVALID_HANDLE_VALUE with every bit set, not as 0. The null security
    // attributes also mean that child processes do not inherit the handle.
    return Raw(::CreateFileA(path, access, share, nullptr, disposition, flags,
                             nullptr));
  }

  bool WriteFile(Handle file, const void* data, std::uint32_t size,
                 std::uint32_t* written) override {
    DWORD count = 0;
    const BOOL ok = ::WriteFile(As<HANDLE>(file), data, size, &count, nullptr);
    // The count is stored even when the write fails, so the caller sees 0 or the partial amount
    // rather than a stale number.
    if (written) *written = count;
    return ok;
  }

  bool CloseHandle(Handle handle) override { return ::CloseHandle(As<HANDLE>(handle)); }

  bool GetPrinterDriverDirectoryA(const char* environment, char* buffer,
                                  std::uint32_t size) override {
    DWORD needed = 0;
    // The null server name means this machine. Level 1 makes the result a plain path in the
    // buffer. The size needed is not passed on, so a buffer that is too small is just a false
    // result.
    return ::GetPrinterDriverDirectoryA(nullptr, Mutable(environment), 1,
                                        reinterpret_cast<LPBYTE>(buffer), size,
                                        &needed);
  }

  bool AddPrinterDriverA(std::uint32_t level, const DriverInfo3& info) override {
    // The record is always the level 3 one, so `level` has to be 3 for the spooler to read it
    // correctly. Its strings still point into the caller's info. pDependentFiles is a run of
    // strings, each ending in a null, with one more null after the last.
    DRIVER_INFO_3A driver;
    std::memset(&driver, 0, sizeof driver);
    driver.cVersion = info.cVersion;
    driver.pName = Mutable(info.pName);
    driver.pEnvironment = Mutable(info.pEnvironment);
    driver.pDriverPath = Mutable(info.pDriverPath);
    driver.pDataFile = Mutable(info.pDataFile);
    driver.pConfigFile = Mutable(info.pConfigFile);
    driver.pHelpFile = Mutable(info.pHelpFile);
    driver.pDependentFiles = Mutable(info.pDependentFiles);
    driver.pMonitorName = Mutable(info.pMonitorName);
    driver.pDefaultDataType = Mutable(info.pDefaultDataType);
    return ::AddPrinterDriverA(nullptr, level, reinterpret_cast<LPBYTE>(&driver));
  }

  bool EnumPrinterNamesA(std::uint32_t flags, const char* name,
                         std::vector<std::string>& names) override {
    // The first call passes no buffer and only learns the size, so its failure is expected and
    // ignored. If the list grows before the second call, that call fails and the method returns
    // false.
    DWORD needed = 0, returned = 0;
    ::EnumPrintersA(flags, Mutable(name), 2, nullptr, 0, &needed, &returned);
    // The extra 4 bytes keep the allocation above zero when there are no printers, so a null from
    // calloc really means that memory ran out.
    const DWORD size = needed + 4;
    auto* buffer = static_cast<BYTE*>(std::calloc(size, 1));
    if (!buffer) return false;
    if (!::EnumPrintersA(flags, Mutable(name), 2, buffer, size, &needed,
                         &returned)) {
      std::free(buffer);
      return false;
    }
    // The caller's list is replaced only now, after both failure exits, so a false result leaves
    // it untouched.
    names.clear();
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer);
    for (DWORD i = 0; i < returned; ++i) {
      // The name pointers lead into the same buffer, so the names have to be copied before it is
      // freed. A printer without a name still takes a place, as an empty string.
      names.push_back(printers[i].pPrinterName ? printers[i].pPrinterName : "");
    }
    std::free(buffer);
    return true;
  }

  Handle AddPrinterA(std::uint32_t level, const PrinterInfo2& info) override {
    // As with the driver record, only the level 2 layout is built, so `level` has to be 2. A
    // result of 0 means failure; otherwise the handle is open and has to go to ClosePrinter.
    PRINTER_INFO_2A printer;
    std::memset(&printer, 0, sizeof printer);
    printer.pServerName = Mutable(info.pServerName);
    printer.pPrinterName = Mutable(info.pPrinterName);
    printer.pShareName = Mutable(info.pShareName);
    printer.pPortName = Mutable(info.pPortName);
    printer.pDriverName = Mutable(info.pDriverName);
    printer.pComment = Mutable(info.pComment);
    printer.pLocation = Mutable(info.pLocation);
    printer.pDevMode = static_cast<LPDEVMODEA>(const_cast<void*>(info.pDevMode));
    printer.pSepFile = Mutable(info.pSepFile);
    printer.pPrintProcessor = Mutable(info.pPrintProcessor);
    printer.pDatatype = Mutable(info.pDatatype);
    printer.pParameters = Mutable(info.pParameters);
    printer.pSecurityDescriptor =
        static_cast<PSECURITY_DESCRIPTOR>(const_cast<void*>(info.pSecurityDescriptor));
    printer.Attributes = info.Attributes;
    printer.Priority = info.Priority;
    printer.DefaultPriority = info.DefaultPriority;
    printer.StartTime = info.StartTime;
    printer.UntilTime = info.UntilTime;
    printer.Status = info.Status;
    printer.cJobs = info.cJobs;
    printer.AveragePPM = info.AveragePPM;
    return Raw(::AddPrinterA(nullptr, level, reinterpret_cast<LPBYTE>(&printer)));
  }

  bool ClosePrinter(Handle printer) override {
    return ::ClosePrinter(As<HANDLE>(printer));
  }

  bool SetDefaultPrinterOrdinal202(const char* printerName) override {
    return QuorrelSetDefaultPrinterA(printerName);
  }

  long RegOpenKeyExA(const char* subKey, std::uint32_t access,
                     Handle& key) override {
    HKEY opened = nullptr;
    const LONG result =
        ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, access, &opened);
    // The key is always looked up under HKEY_LOCAL_MACHINE. On failure `key` keeps its old value,
    // so callers go by the returned code, which is the error itself and not something to fetch
    // through GetLastError.
    if (result == ERROR_SUCCESS) key = Raw(opened);
    return result;
  }

  long RegQueryValueExA(Handle key, const char* valueName, std::uint32_t* type,
                        void* data, std::uint32_t* size) override {
    DWORD valueType = 0;
    // `size` is the capacity going in and the length coming out. Null data with a size asks only
    // for the length, and when the buffer is too small ERROR_MORE_DATA comes back with the length
    // needed. Type and size are written back whatever the result.
    DWORD length = size ? *size : 0;
    const LONG result =
        ::RegQueryValueExA(As<HKEY>(key), valueName, nullptr, &valueType,
                           static_cast<LPBYTE>(data), size ? &length : nullptr);
    if (type) *type = valueType;
    if (size) *size = length;
    return result;
  }

  long RegEnumValueA(Handle key, std::uint32_t index, char* name,
                     std::uint32_t* nameSize, std::uint32_t* type, void* data,
                     std::uint32_t* dataSize) override {
    // nameSize is required, unlike the data arguments. It goes in as the capacity with terminator
    // and comes out as the length without it, so reset it for every index: after the 17 characters
    // of "\Device\USBSER000", an unreset 17 leaves room for names of 16 at most.
    DWORD nameLength = *nameSize;
    DWORD valueType = 0;
    DWORD dataLength = dataSize ? *dataSize : 0;
    const LONG result = ::RegEnumValueA(
        As<HKEY>(key), index, name, &nameLength, nullptr, &valueType,
        static_cast<LPBYTE>(data), dataSize ? &dataLength : nullptr);
    *nameSize = nameLength;
    if (type) *type = valueType;
    if (dataSize) *dataSize = dataLength;
    return result;
  }

  long RegEnumKeyA(Handle key, std::uint32_t index, char* name,
                   std::uint32_t size) override {
    return ::RegEnumKeyA(As<HKEY>(key), index, name, size);
  }

  long RegCloseKey(Handle key) override { return ::RegCloseKey(As<HKEY>(key)); }

  Handle SetupDiGetClassDevsA(const Guid& classGuid, std::uint32_t flags) override {
    const GUID guid = ToGuid(classGuid);
    // Failure is INVALID_HANDLE_VALUE, so it is not 0 here either. A set that was opened has to be
    // released with SetupDiDestroyDeviceInfoList.
    return Raw(::SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags));
  }

  bool SetupDiEnumDeviceInterfaces(Handle set, const Guid& classGuid,
                                   std::uint32_t memberIndex,
                                   DeviceInterfaceData& data) override {
    const GUID guid = ToGuid(classGuid);
    SP_DEVICE_INTERFACE_DATA native;
    std::memset(&native, 0, sizeof native);
    // The setup calls check cbSize to tell which record they were given, and they fail if it is
    // not filled in first.
    native.cbSize = sizeof native;
    // False also marks the end of the list, so a caller counts memberIndex up from 0 until it gets
    // false. `data` is filled only on success.
    if (!::SetupDiEnumDeviceInterfaces(As<HDEVINFO>(set), nullptr, &guid,
                                       memberIndex, &native)) {
      return false;
    }
    data.interfaceClassGuid = FromGuid(native.InterfaceClassGuid);
    data.flags = native.Flags;
    // Carried along without being interpreted, so that SetupDiGetDeviceInterfaceDetailA can
    // rebuild the same native record from it.
    data.reserved = native.Reserved;
    return true;
  }

  bool SetupDiGetDeviceInterfaceDetailA(Handle set, const DeviceInterfaceData& data,
                                        std::string& devicePath) override {
    SP_DEVICE_INTERFACE_DATA native;
    std::memset(&native, 0, sizeof native);
    native.cbSize = sizeof native;
    native.InterfaceClassGuid = ToGuid(data.interfaceClassGuid);
    native.Flags = data.flags;
    native.Reserved = data.reserved;
    // The call without a buffer fails by design but stores the size needed. If it fails for
    // another reason, `required` stays 0 and the minimum below takes over.
    DWORD required = 0;
    ::SetupDiGetDeviceInterfaceDetailA(As<HDEVINFO>(set), &native, nullptr, 0,
                                       &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
      required = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    }
    // One zeroed byte beyond the size told to Windows keeps DevicePath terminated when it is read
    // as a string.
    auto* detail =
        static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(std::calloc(required + 1, 1));
    if (!detail) return false;
    // The record size the platform expects (5 bytes for 32-bit programs).
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    const BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(
        As<HDEVINFO>(set), &native, detail, required, nullptr, nullptr);
    if (ok) devicePath = detail->DevicePath;
    std::free(detail);
    return ok;
  }

  bool SetupDiDestroyDeviceInfoList(Handle set) override {
    return ::SetupDiDestroyDeviceInfoList(As<HDEVINFO>(set));
  }

  void ShellExecuteA(Window owner, const char* verb, const char* file,
                     const char* parameters, const char* directory,
                     int show) override {
    ::ShellExecuteA(As<HWND>(owner), verb, file, parameters, directory, show);
  }

  Window FindWindowA(const char* className, const char* title) override {
    return Raw(::FindWindowA(className, title));
  }

  Window FindWindowExA(Window parent, Window childAfter, const char* className,
                       const char* title) override {
    // Starting with childAfter 0 and then passing each result back in walks the matching children
    // one by one, until 0 says there are no more. A null class name or title matches any.
    return Raw(::FindWindowExA(As<HWND>(parent), As<HWND>(childAfter), className,
                               title));
  }

  std::intptr_t SendMessageA(Window window, unsigned message,
                             std::uintptr_t wParam, std::intptr_t lParam) override {
    // Returns only when the window's own thread has handled the message, so the caller waits for
    // as long as that thread is busy.
    return ::SendMessageA(As<HWND>(window), message, wParam, lParam);
  }

  void SetTimer(Window window, unsigned id, unsigned milliseconds) override {
    ::SetTimer(As<HWND>(window), id, milliseconds, nullptr);
  }

  void KillTimer(Window window, unsigned id) override {
    ::KillTimer(As<HWND>(window), id);
  }

  void StartWorker(std::function<void()> work) override {
    // The function moves to the heap because StartWorker returns while the thread may still be
    // running. If the allocation or the thread fails, the work is never run.
    auto* owned = new (std::nothrow) std::function<void()>(std::move(work));
    if (!owned) return;
    HANDLE thread = ::CreateThread(nullptr, 0, RunWorker, owned, 0, nullptr);
    // Closing the handle does not stop the thread. From here RunWorker owns the function, so it is
    // deleted in this method only when no thread was created; deleting it in both cases would free
    // it twice.
    if (thread) {
      ::CloseHandle(thread);
    } else {
      delete owned;
    }
  }

  bool GetBitmapSize(Bitmap bitmap, int& width, int& height) override {
    BITMAP record;
    if (!::GetObjectA(As<HBITMAP>(bitmap), sizeof record, &record)) return false;
    width = record.bmWidth;
    height = record.bmHeight;
    return true;
  }

  // A dc of 0 gives a memory context that matches the screen. It starts with a bitmap of one
  // pixel, so a real one has to be selected before drawing, and DeleteDC ends it.
  Dc CreateCompatibleDC(Dc dc) override { return Raw(::CreateCompatibleDC(As<HDC>(dc))); }
  void SelectObject(Dc dc, Bitmap bitmap) override {
    ::SelectObject(As<HDC>(dc), As<HGDIOBJ>(bitmap));
  }
  Dc CreateDCA(const char* device) override {
    return Raw(::CreateDCA(nullptr, device, nullptr, nullptr));
  }
  int StartDocA(Dc dc, const char* documentName) override {
    DOCINFOA document;
    std::memset(&document, 0, sizeof document);
    // Everything but the size and the name stays zero. The null output name sends the job to the
    // device's own port rather than to a file.
    document.cbSize = sizeof document;
    document.lpszDocName = documentName;
    return ::StartDocA(As<HDC>(dc), &document);
  }
  // Printing runs in a fixed order: StartDocA, then StartPage, drawing and EndPage for each page,
  // then EndDoc and last DeleteDC.
  int StartPage(Dc dc) override { return ::StartPage(As<HDC>(dc)); }
  int DrawTextA(Dc dc, const char* text, Rect& rect, unsigned format) override {
    // The rectangle is copied in and out because Windows may change it. With DT_CALCRECT nothing
    // is drawn and the box is fitted to the text, which is how a caller measures before drawing.
    // The -1 makes Windows find the end of the text itself.
    RECT box{rect.left, rect.top, rect.right, rect.bottom};
    const int result = ::DrawTextA(As<HDC>(dc), text, -1, &box, format);
    rect = Rect{box.left, box.top, box.right, box.bottom};
    return result;
  }
  bool BitBlt(Dc dest, int x, int y, int width, int height, Dc source, int sourceX,
              int sourceY, std::uint32_t rop) override {
    return ::BitBlt(As<HDC>(dest), x, y, width, height, As<HDC>(source), sourceX,
                    sourceY, rop);
  }
  bool TextOutA(Dc dc, int x, int y, const char* text) override {
    return ::TextOutA(As<HDC>(dc), x, y, text, static_cast<int>(std::strlen(text)));
  }
  int EndPage(Dc dc) override { return ::EndPage(As<HDC>(dc)); }
  int EndDoc(Dc dc) override { return ::EndDoc(As<HDC>(dc)); }
  bool DeleteDC(Dc dc) override { return ::DeleteDC(As<HDC>(dc)); }
};

}  // namespace

// The object is built on the first call and lives until the program ends, so callers keep the
// reference but never delete it.
System& Win32System() {
  static Win32 system;
  return system;
}

}  // namespace quorrel
