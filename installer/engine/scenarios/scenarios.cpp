// The engine's scenarios (see scenario.h).  Each one sets its machine up
// through the bench, runs engine code and checks what a Windows machine
// would show.  The same source runs natively and under wine, on a 32-bit and
// on a 64-bit Windows.
#include "scenario.h"

#include <cstring>

#include "quorrel/driver_installer.h"
#include "quorrel/serial_driver.h"
#include "quorrel/test_page.h"
#include "quorrel/usb_ports.h"

namespace quorrel {

// Runs the engine through one scenario at a time and compares the outcome with what a Windows
// machine should show. ScenarioSystem stands between engine and machine: it forwards calls and
// notes message boxes, file changes and printed documents, which the scenarios read back along
// with the bench's printers, drivers and device output. Check only adds a line to the bench's
// failures and goes on, so a scenario returns by itself where later steps would be pointless. No
// scenario clears the engine's process-wide flags; ResetEngineGlobals is there for the caller to
// use between runs.
const WindowsKind kWindows32 = {"x86", "Windows NT x86", "Windows NT x86",
                                "Windows NT x86\\DPInst32.exe"};
// Bench keeps a reference to one of these, not a copy, so they must outlive it; namespace scope
// ensures that. The extern declarations in scenario.h give the constants external linkage, which a
// plain namespace-scope const would not have. The second field goes to the spooler and the third
// names a folder, though their texts are equal here.
const WindowsKind kWindows64 = {"x64", "Windows x64", "Windows x64", "Windows x64\\DPInst64.exe"};

// ---------- ScenarioSystem ----------

int ScenarioSystem::MessageBoxA(Window owner, const char* text, const char* caption,
                                unsigned type) {
  // Recorded before the call is forwarded, so a wait on `boxes` can already see a box that is
  // still open. A null text or caption is stored as an empty string.
  boxes.push_back({text ? text : "", caption ? caption : "", type});
  return ForwardingSystem::MessageBoxA(owner, text, caption, type);
}

bool ScenarioSystem::DeleteFileA(const char* path) {
  // The attempt is noted whatever its outcome, so a list that stays empty proves the engine did
  // not even try. `path` must not be null.
  fileChanges.push_back(std::string("DeleteFileA ") + path);
  return ForwardingSystem::DeleteFileA(path);
}

bool ScenarioSystem::CopyFileA(const char* from, const char* to, bool failIfExists) {
  // Only the target is kept, since the scenarios care about what would be overwritten.
  fileChanges.push_back(std::string("CopyFileA ") + to);
  return ForwardingSystem::CopyFileA(from, to, failIfExists);
}

Dc ScenarioSystem::CreateDCA(const char* device) {
  const Dc dc = ForwardingSystem::CreateDCA(device);
  // Only contexts created here can later own a document; a job on a memory context finds no match
  // in StartDocA and leaves no record.
  if (dc) printerDcs_.push_back({dc, device ? device : ""});
  return dc;
}

int ScenarioSystem::StartDocA(Dc dc, const char* name) {
  const int job = ForwardingSystem::StartDocA(dc, name);
  for (const auto& [printerDc, printer] : printerDcs_) {
    if (printerDc == dc && job > 0) {
      // The index is taken before the document is appended, so it is the new entry's own position:
      // 0 for the first document. An index stays valid when the vector grows, where a pointer
      // might not.
      openDocuments_.push_back({dc, documents.size()});
      documents.push_back({printer, name ? name : "", 0, false});
    }
  }
  return job;
}

int ScenarioSystem::StartPage(Dc dc) {
  const int result = ForwardingSystem::StartPage(dc);
  for (const auto& [documentDc, index] : openDocuments_) {
    // A page counts once its start succeeded (a result above 0), so a refused StartPage leaves the
    // count as it was.
    if (documentDc == dc && result > 0) ++documents[index].pages;
  }
  return result;
}

int ScenarioSystem::EndDoc(Dc dc) {
  const int result = ForwardingSystem::EndDoc(dc);
  for (const auto& [documentDc, index] : openDocuments_) {
    // `ended` stays false when EndDoc is not called or reports failure, which lets TestPage tell a
    // finished job from an abandoned one.
    if (documentDc == dc && result > 0) documents[index].ended = true;
  }
  return result;
}

// These flags outlive a scenario: a set g_skipLinkedCheck, for example, would change how the next
// one finds USB printers. The report language goes back to 0, so the USB scenarios set it before
// asking for a report.
void ResetEngineGlobals() {
  g_skipLinkedCheck = false;
  g_reportLanguage = 0;
  g_installerWindowSeen = false;
  g_installerPollCount = 0;
}

namespace {

const char kCaption[] = "Quorrel";

// Every box the engine showed carries the program's caption.
void CheckCaptions(Bench& bench) {
  // Passes when there are no boxes at all, so callers check the number of boxes separately.
  for (const ShownBox& box : bench.Sys().boxes) {
    bench.Check(box.caption == kCaption,
                "box \"" + box.text + "\" has the caption \"" + box.caption + "\"");
  }
}

std::string BoxTexts(Bench& bench) {
  std::string texts;
  // Two boxes A and B give "[A][B]", which keeps their order and limits visible in a failure
  // message.
  for (const ShownBox& box : bench.Sys().boxes) texts += "[" + box.text + "]";
  return texts.empty() ? "none" : texts;
}

// Compares names exactly, letter case included, so "rev-80c" is not found as "REV-80C"; the
// collision scenario depends on that. The result points into `printers`, so the caller must keep
// that vector alive while using it.
const PrinterState* FindPrinter(const std::vector<PrinterState>& printers,
                                const std::string& name) {
  for (const PrinterState& printer : printers) {
    if (printer.name == name) return &printer;
  }
  return nullptr;
}

// ----- detection -----

void Detect(Bench& bench) {
  CDriverInstaller installer(bench.Sys());
  // Both start as empty strings so that the comparisons below have valid text even if DetectSystem
  // fails without setting them.
  const char* architecture = "";
  const char* osName = "";
  bench.Check(installer.DetectSystem(architecture, osName), "DetectSystem failed");
  bench.Check(std::strcmp(architecture, bench.Windows().architecture) == 0,
              std::string("an ") + bench.Windows().architecture + " system named " + architecture);
  // Stays -1 for a name outside the table, which is accepted only when it is kUnknownOs.
  int index = -1;
  for (int i = 0; i < kOsNameCount; ++i) {
    if (installer.m_osNames[i] == osName) index = i;
  }
  bench.Check(index >= 0 || std::strcmp(osName, kUnknownOs) == 0,
              std::string("OS name not from the table: ") + osName);
  // The row the dialog preselects.
  static const int kChoice[kOsNameCount] = {0, 1, 2, 3, 4, 5, 5, 0, 0};
  // Table positions 5 and 6 share row 5, and positions 7 and 8 use row 0. A name not in the table
  // also expects row 0; the test on `index` keeps -1 from being used as a subscript.
  bench.Check(installer.PreselectOsChoice(osName) == (index >= 0 ? kChoice[index] : 0),
              "preselected OS row");
}

// ----- installation -----

// The REV-80C driver as the spooler keeps it, for the machine's environment,
// and the staged files gone (the spooler took its own copies).
void CheckRev80cDriver(Bench& bench) {
  const DriverState driver = bench.Driver("REV-80C");
  bench.Check(driver.found,
              std::string("driver REV-80C not registered for ") + bench.Windows().environment);
  bench.Check(driver.dataFile == "P80C.GPD", "data file " + driver.dataFile);
  for (const char* name : {"TTFSUB.GPD", "STDNAMES.GPD", "UNIRES.DLL", "P80.DLL"}) {
    bool listed = false;
    // Order does not matter and further dependent files are allowed; only a missing name is a
    // failure.
    for (const std::string& file : driver.dependentFiles) listed = listed || file == name;
    bench.Check(listed, std::string("not a dependent file: ") + name);
  }
  for (const char* name : {"P80.DLL", "P80C.GPD", "UNIDRV.DLL", "UNIRES.DLL", "UNIDRV.HLP"}) {
    bench.Check(!bench.InDriverDirectory(name), std::string("staged file left: ") + name);
  }
}

// Why the installation's printer step cannot be shown on this machine: the
// installation failed at the printer, and a probe shows the spooler refusing
// such printers to this program.  Empty when the printer step is to be judged.
// A refused printer is reported as always: the system's text, then the
// failure text.
std::string RefusedPrinter(Bench& bench, const CDriverInstaller& installer, bool installed) {
  // Success, or a failure at another step, returns before the probe, because the bench may be
  // asked for a refusal reason only after a printer was refused.
  if (installed || installer.m_failure != InstallFailure::kPrinter) return "";
  const std::string why = bench.RefusedPrinterStep();
  // No reason means this spooler does take such printers, so the failure is the engine's and the
  // caller goes on to judge it.
  if (why.empty()) return "";
  const std::vector<ShownBox>& boxes = bench.Sys().boxes;
  // The size is tested first so that both subscripts are in range. The first text comes from the
  // system and varies, so it only has to be non-empty.
  bench.Check(boxes.size() == 2 && !boxes[0].text.empty() &&
                  boxes[1].text == "Install printer driver failed !",
              "boxes: " + BoxTexts(bench));
  CheckCaptions(bench);
  bench.Check(FindPrinter(bench.Printers(), installer.m_printerName) == nullptr,
              "a printer " + installer.m_printerName + " after the spooler refused it");
  return why;
}

void InstallOnLpt1(Bench& bench) {
  bench.MakePackage();
  CDriverInstaller installer(bench.Sys());
  const bool installed = installer.InstallPrinter(0, 3, true, "LPT1:");
  bench.Check(installer.m_printerName == "REV-80C", "name " + installer.m_printerName);
  // Judged before the possible early return below, so the driver's registration is verified even
  // on a machine that then refuses the printer.
  CheckRev80cDriver(bench);
  const std::string refused = RefusedPrinter(bench, installer, installed);
  if (!refused.empty()) return bench.Unsupported(refused);
  bench.Check(installed, "install failed: " + BoxTexts(bench));
  // Held in a local variable because `printer` points into it.
  const std::vector<PrinterState> printers = bench.Printers();
  const PrinterState* printer = FindPrinter(printers, "REV-80C");
  bench.Check(printer != nullptr, "no printer REV-80C");
  if (printer) {
    bench.Check(printer->driver == "REV-80C", "driver " + printer->driver);
    bench.Check(printer->port == "LPT1:", "port " + printer->port);
  }
  bench.Check(bench.DefaultPrinter() == "REV-80C", "default " + bench.DefaultPrinter());
  bench.Check(bench.Sys().boxes.empty(), "boxes: " + BoxTexts(bench));
}

// A printer whose name differs only in letter case is a collision: the
// spooler of Windows refuses the name (wine's would take it).
void InstallWithCollidingName(Bench& bench) {
  bench.MakePackage();
  // A setup failure is a skip only when the probe explains it; without a reason it counts as a
  // failure.
  if (!bench.AddPrinter("rev-80c")) {
    const std::string refused = bench.RefusedPrinterStep();
    if (!refused.empty()) return bench.Unsupported(refused);
    return bench.Check(false, "no printer rev-80c could be made");
  }
  CDriverInstaller installer(bench.Sys());
  // "rev-80c" already takes the name apart from letter case, so the engine must move on to
  // "REV-80C (copy 1)".
  const bool first = installer.InstallPrinter(0, 3, false, "LPT1:");
  bench.Check(first, "first install failed: " + BoxTexts(bench));
  bench.Check(installer.m_printerName == "REV-80C (copy 1)", "first " + installer.m_printerName);
  // The same installer object is used again: the name must be worked out afresh from "REV-80C",
  // now skipping copy 1, and not be built on the previous result.
  const bool second = installer.InstallPrinter(0, 3, true, "LPT1:");
  bench.Check(second, "second install failed: " + BoxTexts(bench));
  bench.Check(installer.m_printerName == "REV-80C (copy 2)", "second " + installer.m_printerName);
  const std::vector<PrinterState> printers = bench.Printers();
  bench.Check(FindPrinter(printers, "REV-80C") == nullptr, "a printer REV-80C beside rev-80c");
  bench.Check(FindPrinter(printers, "REV-80C (copy 1)") != nullptr, "no REV-80C (copy 1)");
  bench.Check(FindPrinter(printers, "REV-80C (copy 2)") != nullptr, "no REV-80C (copy 2)");
  bench.Check(bench.DefaultPrinter() == "REV-80C (copy 2)", "default " + bench.DefaultPrinter());
  bench.Check(bench.Sys().boxes.empty(), "boxes: " + BoxTexts(bench));
}

void InstallWithMissingFile(Bench& bench) {
  // All the other package files are present, so the copying gets under way and fails only at this
  // one.
  bench.MakePackage("UNIDRV.HLP");
  CDriverInstaller installer(bench.Sys());
  bench.Check(!installer.InstallPrinter(4, 3, false, "LPT1:"), "install without UNIDRV.HLP worked");
  bench.Check(installer.m_failure == InstallFailure::kDriver, "failure not the driver's");
  bench.Check(bench.Sys().boxes.size() == 1 &&
                  bench.Sys().boxes[0].text ==
                      "Malfunction !\nPls try using <Run as administrator>open this App",
              "boxes: " + BoxTexts(bench));
  CheckCaptions(bench);
  // Files staged before the failure are expected to stay, unlike after a successful installation,
  // where CheckRev80cDriver wants them gone.
  for (const char* name : {"P80.DLL", "P80C.GPD", "UNIDRV.DLL", "UNIDRVUI.DLL", "UNIRES.DLL",
                           "TTFSUB.GPD", "STDNAMES.GPD"}) {
    bench.Check(bench.InDriverDirectory(name), std::string("staged file missing: ") + name);
  }
  bench.Check(FindPrinter(bench.Printers(), "REV-80C") == nullptr, "printer after a copy failure");
}

// Without the driver directory nothing may be deleted or copied (every path
// would lie in the root of the current drive).
void InstallWithUnreachableSpooler(Bench& bench) {
  bench.MakePackage();
  if (!bench.BreakSpooler()) {
    return bench.Unsupported(
        "wine's spooler runs inside the program and cannot be made unreachable");
  }
  CDriverInstaller installer(bench.Sys());
  bench.Check(!installer.InstallPrinter(0, 3, true, "LPT1:"), "install worked");
  const std::vector<ShownBox>& boxes = bench.Sys().boxes;
  bench.Check(boxes.size() == 2 && !boxes[0].text.empty() &&
                  boxes[1].text == "Install printer driver failed !",
              "boxes: " + BoxTexts(bench));
  CheckCaptions(bench);
  // Each recorded change is a failure in itself, reported with its path; attempts that failed
  // count too.
  for (const std::string& change : bench.Sys().fileChanges) {
    bench.Check(false, "file touched: " + change);
  }
  bench.Check(bench.Printers().empty(), "a printer was added");
}

// ----- USB printer ports -----

void UsbNone(Bench& bench) {
  // The 16 bytes are the room FindUsbPrinterPort requires. The X is not a port number, so an
  // unwanted write to the label would show.
  char label[16] = "USB00X";
  bench.Check(!FindUsbPrinterPort(bench.Sys(), label), "found a USB printer on an empty machine");
  bench.Check(std::strcmp(label, "USB00X") == 0, std::string("label changed to ") + label);
  g_reportLanguage = kLangEnglishUs;
  bench.Check(!ReportUsbPrinterPorts(bench.Sys()), "the report claimed a printer");
  bench.Check(bench.Sys().boxes.size() == 1 &&
                  bench.Sys().boxes[0].text == "Have not found a USB printer device !",
              "boxes: " + BoxTexts(bench));
  CheckCaptions(bench);
}

void UsbOnePrinter(Bench& bench) {
  const std::string path = bench.AddUsbPrinter(3);
  if (path.empty()) return bench.Unsupported("no USB printer interface could be registered");
  char label[16] = "USB00X";
  bench.Check(FindUsbPrinterPort(bench.Sys(), label), "the registered printer was not found");
  // Port number 3 must come out padded to three digits, as "USB003".
  bench.Check(std::strcmp(label, "USB003") == 0, std::string("port ") + label);

  g_reportLanguage = kLangEnglishUs;
  bench.Check(ReportUsbPrinterPorts(bench.Sys()), "the report found no printer");
  bench.Check(bench.Sys().boxes.size() == 1 &&
                  bench.Sys().boxes[0].text == "Your USB printer's Port is :\r\n\tUSB003 ;\r\n",
              "boxes: " + BoxTexts(bench));
  CheckCaptions(bench);
  // The expected bytes come from the engine's own UsbPortTicket, so this checks that the ticket
  // arrives complete and for the right port, not its wording. The size tells DeviceOutput how much
  // to wait for, as a worker does the writing.
  const std::string expected = UsbPortTicket(kLangEnglishUs, 3);
  const std::string written = bench.DeviceOutput(path, expected.size());
  bench.Check(written == expected, "ticket: " + std::to_string(written.size()) + " of " +
                                       std::to_string(expected.size()) + " bytes as expected");
}

// ----- test page and properties -----

void TestPage(Bench& bench) {
  bench.MakePackage();
  CDriverInstaller installer(bench.Sys());
  const bool installed = installer.InstallPrinter(0, 2, false, "LPT1:");
  const std::string refused = RefusedPrinter(bench, installer, installed);
  if (!refused.empty()) return bench.Unsupported(refused);
  if (!installed) {
    bench.Check(false, "install failed: " + BoxTexts(bench));
    return;
  }
  PrintTestPage(bench.Sys(), installer.m_printerName.c_str(), bench.Logo(),
                TestPageText(kLangEnglishUs));
  const std::vector<ShownDocument>& documents = bench.Sys().documents;
  // Nothing is recorded when no context opens or the job does not start. Returning here also keeps
  // documents[0] below valid.
  if (documents.empty()) {
    return bench.Unsupported("no device context opens for a printer with dummy driver files");
  }
  bench.Check(documents.size() == 1, "documents: " + std::to_string(documents.size()));
  bench.Check(documents[0].printer == "REV-80" && documents[0].name == "REV-80",
              "document " + documents[0].name + " on " + documents[0].printer);
  bench.Check(documents[0].pages == 1 && documents[0].ended, "the page was not completed");
}

// The properties sheet of the system's printer interface often takes more
// than a second to appear: the port tab is selected all the same, nothing
// covers the sheet, and the program ends five seconds after the start.
void PropertiesSearch(Bench& bench, std::uint32_t sheetAfterMs) {
  PropertiesFollowUp state;
  state.m_uiLanguage = kLangEnglishUs;
  bool ended = false;
  std::uint64_t endedAt = 0;
  // Declared before it is assigned because the handler captures it by reference and needs the
  // window's own handle. The handlers refer to locals of this function, so the message loop has to
  // run before it returns.
  Window main = 0;
  main = bench.NewWindow("Quorrel", [&](unsigned id) {
    // Once the end is signalled, later ticks are ignored, so `endedAt` keeps the first time
    // although the window stays open.
    if (!ended && MainDialogTimer(bench.Sys(), main, state, id)) {
      ended = true;
      endedAt = bench.Now();
    }
  });
  Window tabs = 0;
  if (sheetAfterMs) {
    bench.After(sheetAfterMs, [&] {
      // The title is the printer name passed below plus " Properties", and the tabs sit inside
      // that window. With 1800 ms and a 100 ms search period, about 18 ticks find nothing first.
      tabs = bench.NewTabs(bench.NewWindow("REV-80 (copy 1) Properties"));
    });
  }
  const std::uint64_t opened = bench.Now();
  OpenPrinterProperties(bench.Sys(), main, state, "REV-80 (copy 1)");
  bench.Pump(15000, [&] { return ended; });
  bench.Check(ended, "the program did not end");
  // If the end never came, `endedAt` is still 0 and the unsigned difference is 0 or wraps to a
  // huge value, so the range check fails as well.
  const std::uint64_t elapsed = endedAt - opened;
  // Five seconds, with room for a slow machine.
  bench.Check(elapsed >= 4900 && elapsed < 12000, "ended after " + std::to_string(elapsed) + " ms");
  if (sheetAfterMs) {
    // Tabs count from 0, so 2 is the third of the four. The handle is tested first so that
    // TabFocus is not asked about a window that was never made.
    bench.Check(tabs != 0 && bench.TabFocus(tabs) == 2, "the port tab was not selected");
  }
  bench.Check(bench.Sys().boxes.empty(), "boxes: " + BoxTexts(bench));
}

void PropertiesSlowSheet(Bench& bench) { PropertiesSearch(bench, 1800); }
void PropertiesNoSheet(Bench& bench) { PropertiesSearch(bench, 0); }

// ----- the serial port driver -----

void SerialSnapshot(Bench& bench) {
  SerialPortSnapshot snapshot;
  if (!SnapshotSerialPorts(bench.Sys(), snapshot)) {
    return bench.Unsupported("no HARDWARE\\DEVICEMAP\\SERIALCOMM key");
  }
  // `count` repeats the size of `entries`, and the two must agree. A key without ports gives an
  // empty snapshot and passes.
  bench.Check(snapshot.count == static_cast<int>(snapshot.entries.size()), "count");
  for (const SerialPortEntry& entry : snapshot.entries) {
    bench.Check(!entry.name.empty() && !entry.data.empty(), "an empty serial entry");
  }
}

// Runs the serial-driver branch with the installer of `plan` until a box is
// shown or `limitMs` passed.
void RunSerialDriver(Bench& bench, const DriverInstallerPlan& plan, std::uint32_t limitMs) {
  bench.MakePackage();
  // The plan has to be in place before the installer is started, since its times count from that
  // start.
  bench.PlanDriverInstaller(plan);
  // `before` is handed to the start and again to each poll, so both snapshots must live until the
  // message loop has finished.
  SerialPortSnapshot before, after;
  Window dialog = 0;
  dialog = bench.NewWindow("Install Configuration", [&](unsigned id) {
    if (id == kSerialWatchTimerId) {
      WatchSerialDriverInstaller(bench.Sys(), dialog, kLangEnglishUs, before, after);
    }
  });
  BeginSerialDriverInstall(bench.Sys(), dialog, bench.Windows().architecture, before);
  // Returns at the first box or at the limit without judging either; the callers check which box
  // was shown.
  bench.Pump(limitMs, [&] { return !bench.Sys().boxes.empty(); });
}

// The installer's window stays open for most of a minute (the user reads its
// pages): the watch goes on past 100 polls and names the new port.
void SerialInstallerTakesItsTime(Bench& bench) {
  DriverInstallerPlan plan;
  plan.windowAfterMs = 1000;
  // 56 seconds is later than the 49 or more that 100 polls take in the next scenario, so a watch
  // that stopped at 100 would miss the port. The 75-second limit leaves 19 seconds for the box.
  plan.finalPageAfterMs = 56000;
  RunSerialDriver(bench, plan, 75000);
  bench.Check(bench.Sys().boxes.size() == 1 &&
                  bench.Sys().boxes[0].text == "The created COM port is:COM7;",
              "boxes: " + BoxTexts(bench));
  CheckCaptions(bench);
}

// An installer that never shows its window: the watch stops after 100 polls
// and says so.
void SerialInstallerNeverAppears(Bench& bench) {
  DriverInstallerPlan plan;
  plan.showsWindow = false;
  const std::uint64_t start = bench.Now();
  // The limit lies well above the expected 49 seconds. A watch that never gave up would also pass
  // the time check below, but it would show no box and fail there.
  RunSerialDriver(bench, plan, 70000);
  const std::uint64_t elapsed = bench.Now() - start;
  bench.Check(bench.Sys().boxes.size() == 1 &&
                  bench.Sys().boxes[0].text == "The driver installer did not start !",
              "boxes: " + BoxTexts(bench));
  bench.Check(elapsed >= 49000, "gave up after " + std::to_string(elapsed) + " ms");
  CheckCaptions(bench);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. A scenario runs only if it is entered here.
const std::vector<Scenario>& Scenarios() {
  // One entry per line: the wine build reads the names from here.
  static const std::vector<Scenario> list = {
      {"detect", Detect},
      {"install-lpt1", InstallOnLpt1},
      {"install-collision", InstallWithCollidingName},
      {"install-missing-file", InstallWithMissingFile},
      {"install-unreachable-spooler", InstallWithUnreachableSpooler},
      {"usb-none", UsbNone},
      {"usb-one-printer", UsbOnePrinter},
      {"test-page", TestPage},
      {"properties-slow-sheet", PropertiesSlowSheet},
      {"properties-no-sheet", PropertiesNoSheet},
      {"serial-snapshot", SerialSnapshot},
      {"serial-installer-takes-its-time", SerialInstallerTakesItsTime},
      {"serial-installer-never-appears", SerialInstallerNeverAppears},
  };
  return list;
}

}  // namespace quorrel
