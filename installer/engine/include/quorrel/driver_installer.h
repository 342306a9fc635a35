// CDriverInstaller: the model catalogue, system detection and the driver and
// printer installation through the spooler.
//
// Use: construct one with the machine's `System` (the Win32 one, or a
// `MemoryMachine` in tests) and keep it for the dialog's life.
//
//   CDriverInstaller installer(sys);
//   const char* arch = ""; const char* os = "";
//   if (installer.DetectSystem(arch, os)) { int choice = installer.PreselectOsChoice(os); }
//   if (installer.InstallPrinter(osChoice, model, setDefault, "USB001"))
//     use(installer.m_printerName);     // the collision-free printer name
//
// `DetectSystem` hands out the table texts themselves (static storage, the
// same in every CDriverInstaller and valid for the whole run), so a detected
// OS name can be found in `m_osNames` by identity (`PreselectOsChoice`).
// Installation shows its failures itself in message boxes (with the
// program's caption); `m_failure` then tells which step failed.
// The package-kind helpers are what the installation dialog uses to decide
// which model buttons to show.
#pragma once

#include <array>
#include <string>

#include "quorrel/system.h"

namespace quorrel {

constexpr int kModelCount = 7;
constexpr int kOsNameCount = 9;

// Environment names, which are also the package folder names.
extern const char kEnvironment32[];  // "Windows NT x86"
extern const char kEnvironment64[];  // "Windows x64"
// The architecture name that selects the 64-bit paths.
extern const char kArchX64[];        // "x64"
// The name of a Windows version outside the table.
extern const char kUnknownOs[];      // "Unknow"

// Radio button ids of the models (model index i is kModelRadioFirst + i) and
// of the OS choices (choice c is kOsRadioFirst + c).
constexpr int kModelRadioFirst = 1011;
constexpr int kOsRadioFirst = 1002;

// Which step of the last installation failed.
enum class InstallFailure {
  kNone,     // it succeeded (or has not run)
  kDriver,   // the driver could not be staged or registered
  kPrinter,  // the driver was registered but the spooler refused the printer
};

class CDriverInstaller {
 public:
  explicit CDriverInstaller(System& sys);

  // Architecture name and OS name of the running system.  On success both
  // outputs point to the table texts and true is returned; when the
  // version query fails, false and neither output is written.
  bool DetectSystem(const char*& architecture, const char*& osName);

  // The OS choice (0 to 5) the dialog preselects for a name that
  // DetectSystem handed out; 0 for any other pointer (identity, not text).
  int PreselectOsChoice(const char* detectedOsName) const;

  // Installs the driver of `modelIndex` (0 to 6) for the running system's
  // environment and creates a printer on `portName`; optionally makes it the
  // default printer.  `osChoice` (0 to 5) only picks the wording of the copy
  // failure message.  True when the driver was registered and the printer
  // was created; m_printerName then holds the printer's name.  A default
  // printer that cannot be set does not fail the installation: a message box
  // gives the system's reason and m_defaultPrinterFailed is set.  A model
  // index outside 0 to 6 changes nothing and returns false.
  bool InstallPrinter(int osChoice, int modelIndex, bool setDefault,
                      const char* portName);

  // One environment's installation (kEnvironment32 or kEnvironment64).
  bool InstallDriverPackage(const char* environment, int osChoice,
                            int modelIndex, const char* portName);

  const char* m_dllNames[kModelCount];
  const char* m_gpdNames[kModelCount];
  const char* m_modelNames[kModelCount];
  const char* m_osNames[kOsNameCount];
  std::string m_printerName;
  // Set by InstallPrinter and InstallDriverPackage.
  InstallFailure m_failure = InstallFailure::kNone;
  // Set by InstallPrinter: the printer was created, but it could not be made
  // the default printer (a message box said so, with the system's reason);
  // m_defaultPrinterError is then the system's error code.
  bool m_defaultPrinterFailed = false;
  std::uint32_t m_defaultPrinterError = 0;

 private:
  System& sys_;
};

// Which rendering plug-ins the 32-bit package folder carries, with the values
// the dialog stores.
enum PackageKind : int {
  kPackageBoth = 0,
  kPackageNone = 1,
  kPackage80Only = 80,
  kPackage58Only = 587690,
};

// Looks at "Windows NT x86\P58.DLL" and "Windows NT x86\P80.DLL" relative to
// the current directory.
PackageKind SettlePackageKind(System& sys);

// Which model buttons (by model index) are shown for a package kind.
std::array<bool, kModelCount> ModelsShown(PackageKind kind);

}  // namespace quorrel
