// The engine's scenarios, written once and run on two machines: natively
// against the in-memory machine (tests/scenario_test.cpp) and under wine
// against the real Win32 layer (wine/engine_probe.cpp), each on a 32-bit and
// on a 64-bit Windows.  A scenario drives
// the engine through a `Bench`, which each machine implements: it sets the
// machine up, runs its message loop and clock, and reads back what happened.
//
//   for (const Scenario& s : Scenarios()) { MyBench bench; s.run(bench); ... }
//
// A scenario that needs something a machine cannot do calls
// `bench.Unsupported(why)`: the in-memory machine treats that as a failure
// (it must model everything the engine depends on), wine as a skip.  What a
// scenario expects of the engine follows the kind of Windows the bench's
// machine is (`bench.Windows()`).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorrel/forwarding_system.h"
#include "quorrel/system.h"

namespace quorrel {

// What a scenario saw of one message box.
struct ShownBox {
  std::string text;
  std::string caption;  // as passed; empty for none
  unsigned type = 0;
};

// A document that went through the graphics calls to a printer.
struct ShownDocument {
  std::string printer;  // the name the device context was created for
  std::string name;
  int pages = 0;
  bool ended = false;
};

struct PrinterState {
  std::string name, driver, port;
};

// The kind of Windows a bench's machine is, and what the engine does there.
struct WindowsKind {
  const char* architecture;     // as the engine names it: "x86", "x64"
  const char* environment;      // the spooler environment its drivers are for
  const char* packageFolder;    // the package folder the engine installs from
  const char* serialInstaller;  // the serial port driver installer, in that folder
};
extern const WindowsKind kWindows32;
extern const WindowsKind kWindows64;

// A driver registered for the machine's environment, its files by name only.
struct DriverState {
  bool found = false;
  std::string dataFile;
  std::vector<std::string> dependentFiles;
};

// How the USB virtual serial port's driver installer behaves once started.
// Times count from its start.
struct DriverInstallerPlan {
  bool showsWindow = true;                // false: it runs but never shows a window
  std::uint32_t windowAfterMs = 1000;     // its window appears
  std::uint32_t finalPageAfterMs = 3000;  // it adds its ports and shows the final page
};

// The machine as the engine sees it during a scenario: every call goes to the
// bench's machine; message boxes, file changes and printed documents are
// recorded on the way, and the user-interface language is the scenario's.
class ScenarioSystem final : public ForwardingSystem {
 public:
  explicit ScenarioSystem(System& inner) : ForwardingSystem(inner) {}

  LangId language = kLangEnglishUs;
  std::vector<ShownBox> boxes;
  std::vector<std::string> fileChanges;  // "DeleteFileA path", "CopyFileA to"
  std::vector<ShownDocument> documents;

  LangId GetUserDefaultUILanguage() override { return language; }
  int MessageBoxA(Window owner, const char* text, const char* caption,
                  unsigned type) override;
  bool DeleteFileA(const char* path) override;
  bool CopyFileA(const char* from, const char* to, bool failIfExists) override;
  Dc CreateDCA(const char* device) override;
  int StartDocA(Dc dc, const char* name) override;
  int StartPage(Dc dc) override;
  int EndDoc(Dc dc) override;

 private:
  std::vector<std::pair<Dc, std::string>> printerDcs_;
  std::vector<std::pair<Dc, std::size_t>> openDocuments_;
};

class Bench {
 public:
  explicit Bench(const WindowsKind& windows) : windows_(windows) {}
  virtual ~Bench() = default;

  // The kind of Windows the machine is.
  const WindowsKind& Windows() const { return windows_; }

  // The machine the engine runs on.
  ScenarioSystem& Sys() { return *sys_; }

  // ----- results -----
  void Check(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
  // The machine cannot do what the scenario needs; `why` says what.
  virtual void Unsupported(const std::string& why) = 0;
  std::vector<std::string> failures;
  std::string skipped;  // set by Unsupported on a machine that may lack things

  // ----- setting up -----
  // A fresh current directory with both package folders full of dummy files,
  // all but `omit`.
  virtual void MakePackage(const std::string& omit = "") = 0;
  // An existing printer on LPT1: with a driver of its own; false when the
  // machine could not make it.
  virtual bool AddPrinter(const std::string& name) = 0;
  // Why this machine's spooler adds no printer on a driver it has just
  // registered, for this program, when a probe of the spooler shows that it
  // does not; empty when it does.  Asked only after a printer was refused.
  virtual std::string RefusedPrinterStep() = 0;
  // A present, online USB printer of a supported vendor on `portNumber`;
  // its device path, empty when the machine cannot register one.
  virtual std::string AddUsbPrinter(std::uint32_t portNumber) = 0;
  // The serial port driver installer of the machine's package folder.
  virtual void PlanDriverInstaller(const DriverInstallerPlan& plan) = 0;
  // Makes the spooler unreachable; false when the machine cannot.
  virtual bool BreakSpooler() = 0;
  // A 308 x 87 bitmap for the test page.
  virtual Bitmap Logo() = 0;

  // ----- windows, timers and time -----
  // A top-level window of our own with a timer handler.
  virtual Window NewWindow(const std::string& title,
                           std::function<void(unsigned)> onTimer = {}) = 0;
  // A tab control with four tabs inside `parent`.
  virtual Window NewTabs(Window parent) = 0;
  // The index of the tab with the focus.
  virtual int TabFocus(Window tabs) = 0;
  virtual void After(std::uint32_t ms, std::function<void()> event) = 0;
  // Runs the message loop until `done` holds or `ms` have passed.
  virtual void Pump(std::uint32_t ms, std::function<bool()> done = {}) = 0;
  virtual std::uint64_t Now() = 0;

  // ----- reading back -----
  virtual std::vector<PrinterState> Printers() = 0;
  virtual std::string DefaultPrinter() = 0;
  virtual DriverState Driver(const std::string& name) = 0;
  // What was written to a USB printer, waiting up to a few seconds until
  // `expected` bytes are there (the ticket is written by a worker).
  virtual std::string DeviceOutput(const std::string& path, std::size_t expected) = 0;
  virtual bool InDriverDirectory(const std::string& name) = 0;

 protected:
  void Attach(ScenarioSystem& sys) { sys_ = &sys; }

 private:
  const WindowsKind& windows_;
  ScenarioSystem* sys_ = nullptr;
};

struct Scenario {
  const char* name;
  void (*run)(Bench& bench);
};

// Every scenario, in a fixed order.
const std::vector<Scenario>& Scenarios();

// Clears the engine's process-wide flags, as at the start of a program.
void ResetEngineGlobals();

}  // namespace quorrel
