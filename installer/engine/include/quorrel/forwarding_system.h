// ForwardingSystem: a `System` that hands every call to another one.  Derive
// from it to change a few calls and keep the rest of the machine as it is:
//
//   class QuietBoxes : public ForwardingSystem {
//    public:
//     using ForwardingSystem::ForwardingSystem;
//     int MessageBoxA(Window, const char* text, const char*, unsigned) override;
//   };
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel/system.h"

namespace quorrel {

// Works as a pass-through layer: apart from Inner, each method makes exactly one call to the
// same-named method of the wrapped system and returns its result unchanged. The reference to that
// system is the only state here, so handles, error codes, timers and windows live in the wrapped
// object. A derived class sees only the calls made through the wrapper. When the wrapped system
// calls one of its own methods, that call does not come back to the overrides.
class ForwardingSystem : public System {
 public:
  // Keeps a reference and takes no ownership, so the wrapped system must outlive this object.
  // Being explicit, it stops a plain System from silently turning into a wrapper.
  explicit ForwardingSystem(System& inner) : inner_(inner) {}
  // Gives a derived class the wrapped system, so that an override can do its extra work and then
  // pass the call on. A call made through this reference skips the overrides, which also keeps an
  // override from calling itself without end.
  System& Inner() { return inner_; }

  std::uint16_t GetNativeProcessorArchitecture() override {
    return inner_.GetNativeProcessorArchitecture();
  }
  bool GetVersionExA(OsVersionInfo& info) override { return inner_.GetVersionExA(info); }
  LangId GetUserDefaultUILanguage() override { return inner_.GetUserDefaultUILanguage(); }
  void GetLocalTime(SystemTime& time) override { inner_.GetLocalTime(time); }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  // Reads the error from the same system that ran the failing call, and the forwarding puts no
  // other system call between the two. An override that reports a failure of its own must override
  // this as well, or the caller gets whatever code the wrapped system last held.
  std::uint32_t GetLastError() override { return inner_.GetLastError(); }
  std::string FormatMessageA(std::uint32_t code) override { return inner_.FormatMessageA(code); }
  int MessageBoxA(Window owner, const char* text, const char* caption,
                  unsigned type) override {
    return inner_.MessageBoxA(owner, text, caption, type);
  }
  void OutputDebugStringA(const char* text) override { inner_.OutputDebugStringA(text); }
  std::string GetCurrentDirectoryA() override { return inner_.GetCurrentDirectoryA(); }
  bool PathFileExistsA(const char* path) override { return inner_.PathFileExistsA(path); }
  bool DeleteFileA(const char* path) override { return inner_.DeleteFileA(path); }
  bool CopyFileA(const char* from, const char* to, bool failIfExists) override {
    return inner_.CopyFileA(from, to, failIfExists);
  }
  Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t flags) override {
    return inner_.CreateFileA(path, access, share, disposition, flags);
  }
  // The written pointer goes through as it came, so the count the caller reads is the one stored
  // by the wrapped system.
  bool WriteFile(Handle file, const void* data, std::uint32_t size,
                 std::uint32_t* written) override {
    return inner_.WriteFile(file, data, size, written);
  }
  bool CloseHandle(Handle handle) override { return inner_.CloseHandle(handle); }
  bool GetPrinterDriverDirectoryA(const char* environment, char* buffer,
                                  std::uint32_t size) override {
    return inner_.GetPrinterDriverDirectoryA(environment, buffer, size);
  }
  bool AddPrinterDriverA(std::uint32_t level, const DriverInfo3& info) override {
    return inner_.AddPrinterDriverA(level, info);
  }
  bool EnumPrinterNamesA(std::uint32_t flags, const char* name,
                         std::vector<std::string>& names) override {
    return inner_.EnumPrinterNamesA(flags, name, names);
  }
  Handle AddPrinterA(std::uint32_t level, const PrinterInfo2& info) override {
    return inner_.AddPrinterA(level, info);
  }
  bool ClosePrinter(Handle printer) override { return inner_.ClosePrinter(printer); }
  bool SetDefaultPrinterOrdinal202(const char* printerName) override {
    return inner_.SetDefaultPrinterOrdinal202(printerName);
  }
  // The registry calls return their status directly, and key is filled in by the wrapped system. A
  // key opened here therefore has to go back through RegCloseKey to that same system.
  long RegOpenKeyExA(const char* subKey, std::uint32_t access, Handle& key) override {
    return inner_.RegOpenKeyExA(subKey, access, key);
  }
  // As in Win32, size carries the buffer's capacity in and the data's byte count out. An override
  // that substitutes a value must set both data and size.
  long RegQueryValueExA(Handle key, const char* valueName, std::uint32_t* type,
                        void* data, std::uint32_t* size) override {
    return inner_.RegQueryValueExA(key, valueName, type, data, size);
  }
  long RegEnumValueA(Handle key, std::uint32_t index, char* name,
                     std::uint32_t* nameSize, std::uint32_t* type, void* data,
                     std::uint32_t* dataSize) override {
    return inner_.RegEnumValueA(key, index, name, nameSize, type, data, dataSize);
  }
  long RegEnumKeyA(Handle key, std::uint32_t index, char* name,
                   std::uint32_t size) override {
    return inner_.RegEnumKeyA(key, index, name, size);
  }
  long RegCloseKey(Handle key) override { return inner_.RegCloseKey(key); }
  // The returned set has meaning only to the system that made it. The enumeration, detail and
  // destroy calls below take that handle, so an override that invents a set has to override those
  // three too.
  Handle SetupDiGetClassDevsA(const Guid& classGuid, std::uint32_t flags) override {
    return inner_.SetupDiGetClassDevsA(classGuid, flags);
  }
  bool SetupDiEnumDeviceInterfaces(Handle set, const Guid& classGuid,
                                   std::uint32_t memberIndex,
                                   DeviceInterfaceData& data) override {
    return inner_.SetupDiEnumDeviceInterfaces(set, classGuid, memberIndex, data);
  }
  bool SetupDiGetDeviceInterfaceDetailA(Handle set, const DeviceInterfaceData& data,
                                        std::string& devicePath) override {
    return inner_.SetupDiGetDeviceInterfaceDetailA(set, data, devicePath);
  }
  bool SetupDiDestroyDeviceInfoList(Handle set) override {
    return inner_.SetupDiDestroyDeviceInfoList(set);
  }
  void ShellExecuteA(Window owner, const char* verb, const char* file,
                     const char* parameters, const char* directory, int show) override {
    inner_.ShellExecuteA(owner, verb, file, parameters, directory, show);
  }
  Window FindWindowA(const char* className, const char* title) override {
    return inner_.FindWindowA(className, title);
  }
  Window FindWindowExA(Window parent, Window childAfter, const char* className,
                       const char* title) override {
    return inner_.FindWindowExA(parent, childAfter, className, title);
  }
  std::intptr_t SendMessageA(Window window, unsigned message, std::uintptr_t wParam,
                             std::intptr_t lParam) override {
    return inner_.SendMessageA(window, message, wParam, lParam);
  }
  void SetTimer(Window window, unsigned id, unsigned ms) override {
    inner_.SetTimer(window, id, ms);
  }
  void KillTimer(Window window, unsigned id) override { inner_.KillTimer(window, id); }
  // The work arrives by value and is moved on, which avoids copying the callable and what it
  // captured. When and on which thread it runs is decided by the wrapped system.
  void StartWorker(std::function<void()> work) override { inner_.StartWorker(std::move(work)); }
  bool GetBitmapSize(Bitmap bitmap, int& width, int& height) override {
    return inner_.GetBitmapSize(bitmap, width, height);
  }
  Dc CreateCompatibleDC(Dc dc) override { return inner_.CreateCompatibleDC(dc); }
  void SelectObject(Dc dc, Bitmap bitmap) override { inner_.SelectObject(dc, bitmap); }
  Dc CreateDCA(const char* device) override { return inner_.CreateDCA(device); }
  int StartDocA(Dc dc, const char* name) override { return inner_.StartDocA(dc, name); }
  int StartPage(Dc dc) override { return inner_.StartPage(dc); }
  // The rectangle is passed by reference, so changes made to it while measuring text reach the
  // caller.
  int DrawTextA(Dc dc, const char* text, Rect& rect, unsigned format) override {
    return inner_.DrawTextA(dc, text, rect, format);
  }
  bool BitBlt(Dc dest, int x, int y, int width, int height, Dc source, int sourceX,
              int sourceY, std::uint32_t rop) override {
    return inner_.BitBlt(dest, x, y, width, height, source, sourceX, sourceY, rop);
  }
  bool TextOutA(Dc dc, int x, int y, const char* text) override {
    return inner_.TextOutA(dc, x, y, text);
  }
  int EndPage(Dc dc) override { return inner_.EndPage(dc); }
  int EndDoc(Dc dc) override { return inner_.EndDoc(dc); }
  bool DeleteDC(Dc dc) override { return inner_.DeleteDC(dc); }

 private:
  // Being a reference, it is never null and cannot be pointed at another system later, which also
  // rules out assigning one wrapper to another.
  System& inner_;
};

}  // namespace quorrel
