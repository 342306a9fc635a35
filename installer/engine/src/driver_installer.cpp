// The model catalogue, system detection and the driver/printer installation.
#include "quorrel/driver_installer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quorrel/language.h"

namespace quorrel {

const char kEnvironment32[] = "Windows NT x86";
const char kEnvironment64[] = "Windows x64";
const char kArchX64[] = "x64";
const char kUnknownOs[] = "Unknow";

namespace {

// Architecture names by the native processor architecture.
const char kArchX86[] = "x86";
const char kArchItanium[] = "Intel Itanium-based";
const char kArchUnknownName[] = "Unknown architecture";
const char kArchOther[] = "Unknown";

const char kOsWin2000[] = "Windows 2000";
const char kOsWinXp[] = "Windows XP";
const char kOsWin2003[] = "Windows 2003";
const char kOsVista[] = "Windows Vista";
const char kOsWin7[] = "Windows 7";
const char kOsWin8[] = "Windows 8";
const char kOsWin81[] = "Windows 8.1";
const char kOsWin10[] = "Windows 10";
const char kOsWin101[] = "Windows 10.1";

constexpr std::uint32_t kOsVersionInfoASize = 148;
constexpr std::uint32_t kDriverDirectorySize = 256;
constexpr std::uint32_t kSpoolerSettleMs = 111;

// The staged files: source name in the package folder, destination name in
// the driver directory.  Rows 0 and 1 are the model's plug-in and GPD file.
struct StagedFile {
  const char* source;
  const char* destination;
};
const StagedFile kUnidrvFiles[] = {
    {"UNIDRV.DLL", "UNIDRV.DLL"},     {"UNIDRVUI.DLL", "UNIDRVUI.DLL"},
    {"UNIDRVUI.DLL", "UNIRES.DLL"},   {"UNIDRV.HLP", "UNIDRV.HLP"},
    {"TTFSUB.GPD", "TTFSUB.GPD"},     {"STDNAMES.GPD", "STDNAMES.GPD"},
};

std::string Format(const char* format, const char* a, const char* b) {
  char buffer[600];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// The message shown when staging the driver files failed.
const char* CopyFailureText(LangId language, int osChoice) {
  const bool askForAdmin = osChoice >= 3;
  if (IsChineseUi(language)) {
    return askForAdmin ? "安装过程发生错误！\n请尝试<以管理员身份运行>安装文件。"
                       : "安装过程发生错误！";
  }
  return askForAdmin ? "Malfunction !\nPls try using <Run as administrator>open this App"
                     : "Malfunction !";
}

// Shows the system's text for `error`, then the driver-install failure text.
void ReportSpoolerFailure(System& sys, LangId language, std::uint32_t error) {
  const std::string systemText = sys.FormatMessageA(error);
  sys.MessageBoxA(0, systemText.c_str(), kMessageCaption, kMbOk);
  sys.MessageBoxA(0,
                  ByLanguage(language, "安装打印机驱动过程发生错误！",
                             "Install printer driver failed !"),
                  kMessageCaption, kMbOk);
}

// One box: the printer that could not be made the default printer, and the
// system's reason (its error number when the system has no text for it).
void ReportDefaultPrinterFailure(System& sys, LangId language, const std::string& printer,
                                 std::uint32_t error) {
  std::string reason = sys.FormatMessageA(error);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  if (reason.empty()) {
    char number[40];
    std::snprintf(number, sizeof number, ByLanguage(language, "错误 %u", "error %u"),
                  static_cast<unsigned>(error));
    reason = number;
  }
  const std::string text =
      Format(ByLanguage(language, "无法将打印机 %s 设置成默认打印机：\n%s",
                        "Could not make %s the default printer:\n%s"),
             printer.c_str(), reason.c_str());
  sys.MessageBoxA(0, text.c_str(), kMessageCaption, kMbOk);
}

// Printer names as the spooler compares them: ASCII letters without regard
// to case.  Texts are code page 936, so the trail byte of a double-byte
// character (which may fall in 'A'..'Z') is compared as it is.
bool SamePrinterName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x81 && x <= 0xFE) {
      if (x != y) return false;
      if (i + 1 < a.size()) {
        ++i;
        if (a[i] != b[i]) return false;
      }
      continue;
    }
    const auto fold = [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    if (fold(x) != fold(y)) return false;
  }
  return true;
}

}  // namespace

CDriverInstaller::CDriverInstaller(System& sys)
    : m_dllNames{"P58.DLL", "P58.DLL", "P80.DLL", "P80.DLL", "P90.DLL",
                 "P76.DLL", "P76.DLL"},
      m_gpdNames{"P58.GPD", "P58C.GPD", "P80.GPD", "P80C.GPD", "P90.GPD",
                 "P76.GPD", "P76C.GPD"},
      m_modelNames{"RIZ-58", "RIZ-58C", "REV-80", "REV-80C", "DUV-90",
                   "VUR-76", "VUR-76C"},
      m_osNames{kOsWin2000, kOsWinXp, kOsWin2003, kOsVista, kOsWin7,
                kOsWin8,    kOsWin81, kOsWin10,   kOsWin101},
      sys_(sys) {}

bool CDriverInstaller::DetectSystem(const char*& architecture,
                                    const char*& osName) {
  const char* arch;
  switch (sys_.GetNativeProcessorArchitecture()) {
    case kArchIntel: arch = kArchX86; break;
    case kArchIa64: arch = kArchItanium; break;
    case kArchAmd64: arch = kArchX64; break;
    case kArchUnknown: arch = kArchUnknownName; break;
    default: arch = kArchOther; break;
  }

  OsVersionInfo info;
  info.size = kOsVersionInfoASize;
  if (!sys_.GetVersionExA(info)) return false;

  const char* os = kUnknownOs;
  const std::uint32_t minor = info.minorVersion;
  switch (info.majorVersion) {
    case 5:
      if (minor <= 2) os = m_osNames[minor];
      break;
    case 6:
      os = m_osNames[3 + (minor < 3 ? minor : 3)];
      break;
    case 10:
      os = minor == 0 ? m_osNames[7] : m_osNames[8];
      break;
    default:
      break;
  }
  architecture = arch;
  osName = os;
  return true;
}

int CDriverInstaller::PreselectOsChoice(const char* detectedOsName) const {
  static const int kChoiceByOsIndex[kOsNameCount] = {0, 1, 2, 3, 4, 5, 5, 0, 0};
  for (int i = 0; i < kOsNameCount; ++i) {
    if (m_osNames[i] == detectedOsName) return kChoiceByOsIndex[i];
  }
  return 0;
}

bool CDriverInstaller::InstallPrinter(int osChoice, int modelIndex,
                                      bool setDefault, const char* portName) {
  m_failure = InstallFailure::kNone;
  m_defaultPrinterFailed = false;
  m_defaultPrinterError = 0;
  if (modelIndex < 0 || modelIndex >= kModelCount) return false;
  m_printerName = m_modelNames[modelIndex];

  const char* architecture = "";
  const char* osName = "";
  DetectSystem(architecture, osName);
  const char* environment =
      std::strcmp(architecture, kArchX64) == 0 ? kEnvironment64 : kEnvironment32;

  const bool installed =
      InstallDriverPackage(environment, osChoice, modelIndex, portName);
  if (installed && setDefault &&
      !sys_.SetDefaultPrinterOrdinal202(m_printerName.c_str())) {
    // The printer is there, but not as asked: say so, with the system's
    // reason, rather than let the caller claim the default was set.
    m_defaultPrinterFailed = true;
    m_defaultPrinterError = sys_.GetLastError();
    ReportDefaultPrinterFailure(sys_, sys_.GetUserDefaultUILanguage(), m_printerName,
                                m_defaultPrinterError);
  }
  return installed;
}

bool CDriverInstaller::InstallDriverPackage(const char* environment,
                                            int osChoice, int modelIndex,
                                            const char* portName) {
  if (modelIndex < 0 || modelIndex >= kModelCount) return false;
  const LangId language = sys_.GetUserDefaultUILanguage();
  const char* plugIn = m_dllNames[modelIndex];
  const char* gpd = m_gpdNames[modelIndex];
  const char* model = m_modelNames[modelIndex];

  m_failure = InstallFailure::kDriver;
  char driverDirBuffer[kDriverDirectorySize] = {};
  const bool haveDriverDir = sys_.GetPrinterDriverDirectoryA(
      environment, driverDirBuffer, kDriverDirectorySize);
  driverDirBuffer[kDriverDirectorySize - 1] = '\0';
  // Without the directory every path below would point into the root of the
  // current drive: stop before touching any file.
  if (!haveDriverDir || driverDirBuffer[0] == '\0') {
    ReportSpoolerFailure(sys_, language, sys_.GetLastError());
    return false;
  }
  const char* driverDir = driverDirBuffer;

  // Stale copies of the model's own files from an earlier run.
  sys_.DeleteFileA(Format("%s\\%s", driverDir, plugIn).c_str());
  sys_.DeleteFileA(Format("%s\\%s", driverDir, gpd).c_str());

  // Stage all eight files; every copy is tried, one failure fails the step.
  std::vector<std::string> staged;
  bool copied = true;
  auto stage = [&](const char* source, const char* destination) {
    const std::string from = Format("%s\\%s", environment, source);
    const std::string to = Format("%s\\%s", driverDir, destination);
    copied = sys_.CopyFileA(from.c_str(), to.c_str(), false) && copied;
    staged.push_back(to);
  };
  stage(plugIn, plugIn);
  stage(gpd, gpd);
  for (const StagedFile& file : kUnidrvFiles) stage(file.source, file.destination);
  if (!copied) {
    sys_.MessageBoxA(0, CopyFailureText(language, osChoice), kMessageCaption, kMbOk);
    return false;
  }

  // Register the driver.
  char dependentFiles[300];
  std::snprintf(dependentFiles, sizeof dependentFiles,
                "TTFSUB.GPD\nSTDNAMES.GPD\nUNIRES.DLL\n%s\n\n\n\n", plugIn);
  for (char& c : dependentFiles) {
    if (c == '\n') c = '\0';
  }
  DriverInfo3 driver;
  driver.cVersion = 3;
  driver.pName = model;
  driver.pEnvironment = environment;
  driver.pDriverPath = "uniDRV.DLL";
  driver.pDataFile = gpd;
  driver.pConfigFile = "uniDRVUI.DLL";
  driver.pHelpFile = "uniDRV.HLP";
  driver.pDependentFiles = dependentFiles;
  driver.pMonitorName = nullptr;
  driver.pDefaultDataType = "RAW";
  const bool registered = sys_.AddPrinterDriverA(3, driver);
  sys_.Sleep(kSpoolerSettleMs);
  if (!registered) {
    ReportSpoolerFailure(sys_, language, sys_.GetLastError());
    return false;
  }
  sys_.Sleep(kSpoolerSettleMs);

  // Settle a printer name no existing printer has: the model name, else
  // "<model> (copy n)" with the lowest n that is free, always counting from
  // the bare model name.  Names differing only in letter case collide, as
  // they do in the spooler.
  std::vector<std::string> printers;
  if (sys_.EnumPrinterNamesA(kPrinterEnumLocal | kPrinterEnumConnections, "",
                             printers)) {
    const char* copyFormat =
        ByLanguage(language, "%s (副本 %d)", "%s (copy %d)");
    std::string candidate = m_printerName;
    int counter = 1;
    char line[700];
    for (std::size_t i = 0; i < printers.size();) {
      int shownPosition = static_cast<int>(i);
      const std::string& existing = printers[i];
      if (SamePrinterName(existing, candidate)) {
        char renamed[300];
        std::snprintf(renamed, sizeof renamed, copyFormat, model, counter);
        candidate = renamed;
        ++counter;
        shownPosition = -1;
        i = 0;
      } else {
        ++i;
      }
      std::snprintf(line, sizeof line,
                    "name=%s,i=%d,n=%d.temStr=%s,userLanguage=%d\r\n",
                    existing.c_str(), shownPosition, counter, candidate.c_str(),
                    static_cast<int>(language));
      sys_.OutputDebugStringA(line);
    }
    m_printerName = candidate;
  }

  // Create the printer.
  PrinterInfo2 printer;
  printer.pPrinterName = m_printerName.c_str();
  printer.pPortName = portName;
  printer.pDriverName = model;
  printer.pPrintProcessor = "WinPrint";
  printer.pDatatype = "RAW";
  printer.Attributes = kPrinterAttributeLocal;
  const Handle handle = sys_.AddPrinterA(2, printer);
  const std::uint32_t addError = handle ? 0 : sys_.GetLastError();
  sys_.Sleep(kSpoolerSettleMs);
  sys_.ClosePrinter(handle);

  // The spooler keeps its own copies of the driver files.
  for (const std::string& path : staged) sys_.DeleteFileA(path.c_str());

  // A printer that could not be created is a failed installation: say why
  // rather than let the dialog claim success.
  if (!handle) {
    m_failure = InstallFailure::kPrinter;
    ReportSpoolerFailure(sys_, language, addError);
    return false;
  }
  m_failure = InstallFailure::kNone;
  return true;
}

PackageKind SettlePackageKind(System& sys) {
  PackageKind kind = kPackageNone;
  if (sys.PathFileExistsA("Windows NT x86\\P58.DLL")) kind = kPackage58Only;
  if (sys.PathFileExistsA("Windows NT x86\\P80.DLL")) {
    kind = kind == kPackage58Only ? kPackageBoth : kPackage80Only;
  }
  return kind;
}

std::array<bool, kModelCount> ModelsShown(PackageKind kind) {
  //                                RIZ-58 RIZ-58C REV-80 REV-80C DUV-90 VUR-76 VUR-76C
  switch (kind) {
    case kPackageBoth: return {true, true, true, true, false, true, true};
    case kPackage58Only: return {true, true, false, false, false, true, true};
    case kPackage80Only: return {false, false, true, true, false, false, false};
    case kPackageNone: break;
  }
  return {false, false, false, false, false, false, false};
}

}  // namespace quorrel
