// Driver and printer installation through the spooler of the in-memory machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorrel/driver_installer.h"
#include "quorrel/memory_machine.h"

namespace quorrel {
namespace {

// These five files are needed whatever the model. UNIRES.DLL is absent on purpose: the installer
// makes it by copying UNIDRVUI.DLL under a second name.
const std::vector<std::string> kUnidrvFiles = {
    "UNIDRV.DLL", "UNIDRVUI.DLL", "UNIDRV.HLP", "TTFSUB.GPD", "STDNAMES.GPD"};

// Staging targets for the two environments. The tests that leave the architecture alone end up in
// the 32-bit one.
const std::string kDriverDir32 = "C:\\Windows\\system32\\spool\\drivers\\W32X86";
const std::string kDriverDir64 = "C:\\Windows\\system32\\spool\\drivers\\x64";

// A machine whose package folders carry every file of every model.
class Installation : public ::testing::Test {
 protected:
  // Both folders are filled, so a test can change the architecture without adding files. USB001
  // must be registered because the spooler refuses a printer on an unknown port; LPT1: works
  // without this.
  Installation() {
    for (const char* folder : {"Windows NT x86", "Windows x64"}) {
      machine.AddPackageFiles(folder, kUnidrvFiles);
      machine.AddPackageFiles(folder, {"P58.DLL", "P80.DLL", "P90.DLL", "P76.DLL",
                                       "P58.GPD", "P58C.GPD", "P80.GPD", "P80C.GPD",
                                       "P90.GPD", "P76.GPD", "P76C.GPD"});
    }
    machine.AddPort("USB001");
  }

  // Filters the machine's call log, keeping its order, and strips the prefix. The rfind call with
  // position 0 is a starts-with test. With the trailing space in "CopyFileA ", what remains is
  // just "source -> target".
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const std::string& call : machine.Calls()) {
      if (call.rfind(prefix, 0) == 0) result.push_back(call.substr(prefix.size()));
    }
    return result;
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : machine.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  // The machine must be declared before the installer, since members are constructed in
  // declaration order and the installer is built on it. Tests may still change the machine
  // afterwards, and the installer sees the change.
  MemoryMachine machine;
  CDriverInstaller installer{machine};
};

// The arguments are OS choice, model index, whether to make the printer the default, and port.
// Model 3 is REV-80C, so the plug-in is the shared P80.DLL while the GPD is the model's own
// P80C.GPD.
TEST_F(Installation, StagesTheEightFilesInOrderRegistersAndCleansUp) {
  ASSERT_TRUE(installer.InstallPrinter(0, 3, false, "USB001"));

  const std::string d = kDriverDir32 + "\\";
  const std::vector<std::string> expected = {
      "Windows NT x86\\P80.DLL -> " + d + "P80.DLL",
      "Windows NT x86\\P80C.GPD -> " + d + "P80C.GPD",
      "Windows NT x86\\UNIDRV.DLL -> " + d + "UNIDRV.DLL",
      "Windows NT x86\\UNIDRVUI.DLL -> " + d + "UNIDRVUI.DLL",
      "Windows NT x86\\UNIDRVUI.DLL -> " + d + "UNIRES.DLL",
      "Windows NT x86\\UNIDRV.HLP -> " + d + "UNIDRV.HLP",
      "Windows NT x86\\TTFSUB.GPD -> " + d + "TTFSUB.GPD",
      "Windows NT x86\\STDNAMES.GPD -> " + d + "STDNAMES.GPD"};
  // Comparing the whole list checks order and count together: eight copies from seven source
  // files, because UNIDRVUI.DLL is copied twice.
  EXPECT_EQ(expected, CallsStartingWith("CopyFileA "));

  // Stale plug-in and GPD first, the eight staged files after the printer.
  const std::vector<std::string> deletes = CallsStartingWith("DeleteFileA ");
  // Ten is two stale model files removed before copying plus the eight staged files removed at the
  // end. The fatal check also guards the two indexed reads that follow.
  ASSERT_EQ(10u, deletes.size());
  EXPECT_EQ(d + "P80.DLL", deletes[0]);
  EXPECT_EQ(d + "P80C.GPD", deletes[1]);
  // The staging folder itself must be empty, although the spooler's copies remain in its subfolder
  // "3".
  EXPECT_TRUE(machine.FilesIn(kDriverDir32).empty());
  // The spooler kept its own copies; UNIRES.DLL is the package's UNIDRVUI.DLL.
  EXPECT_EQ("UNIDRVUI.DLL", machine.FileContent(d + "3\\UNIRES.DLL"));

  // A complete installation pauses three times for 111 ms. When registration of the driver fails
  // there is a single pause, so the other two come later.
  EXPECT_EQ((std::vector<std::uint32_t>{111, 111, 111}), machine.Sleeps());
  EXPECT_TRUE(machine.MessageBoxes().empty());
  EXPECT_EQ(0, machine.OpenPrinterHandles());
  EXPECT_EQ("REV-80C", installer.m_printerName);
  EXPECT_EQ("", machine.DefaultPrinter());
}

TEST_F(Installation, DriverRecordCarriesEveryField) {
  ASSERT_TRUE(installer.InstallPrinter(0, 5, false, "USB001"));
  const std::vector<DriverRecord> drivers = machine.Drivers();
  // The count is fatal because the reference below would be invalid on an empty list.
  ASSERT_EQ(1u, drivers.size());
  const DriverRecord& driver = drivers[0];
  EXPECT_EQ(3u, driver.cVersion);
  EXPECT_EQ("VUR-76", driver.name);
  EXPECT_EQ("Windows NT x86", driver.environment);
  // The record keeps the installer's spelling "uniDRV.DLL" although the file was staged as
  // UNIDRV.DLL. Registration still finds it because file names ignore letter case.
  EXPECT_EQ("uniDRV.DLL", driver.driverPath);
  EXPECT_EQ("P76.GPD", driver.dataFile);
  EXPECT_EQ("uniDRVUI.DLL", driver.configFile);
  EXPECT_EQ("uniDRV.HLP", driver.helpFile);
  // The order matters to this comparison. The model's plug-in comes last, after the three common
  // files, and it appears here rather than as the driver path.
  EXPECT_EQ((std::vector<std::string>{"TTFSUB.GPD", "STDNAMES.GPD", "UNIRES.DLL",
                                      "P76.DLL"}),
            driver.dependentFiles);
  EXPECT_FALSE(driver.hasMonitorName);
  EXPECT_EQ("RAW", driver.defaultDataType);
}

TEST_F(Installation, PrinterRecordCarriesEveryField) {
  ASSERT_TRUE(installer.InstallPrinter(0, 0, false, "USB001"));
  const PrinterRecord* printer = machine.FindPrinter("RIZ-58");
  // FindPrinter reports a missing printer with a null pointer, so the test has to stop before
  // reading any field.
  ASSERT_NE(nullptr, printer);
  EXPECT_EQ("USB001", printer->portName);
  EXPECT_EQ("RIZ-58", printer->driverName);
  EXPECT_EQ("WinPrint", printer->printProcessor);
  EXPECT_EQ("RAW", printer->datatype);
  EXPECT_EQ(0x40u, printer->attributes);
  EXPECT_FALSE(printer->hasServerName || printer->hasShareName ||
               printer->hasComment || printer->hasLocation || printer->hasDevMode ||
               printer->hasSepFile || printer->hasParameters ||
               printer->hasSecurityDescriptor);
  // The fields are unsigned, so barring wraparound a zero sum means that every one of them is
  // zero.
  EXPECT_EQ(0u, printer->priority + printer->defaultPriority + printer->startTime +
                    printer->untilTime + printer->status + printer->cJobs +
                    printer->averagePpm);
}

TEST_F(Installation, SixtyFourBitWindowsTakesEveryFileFromTheSixtyFourBitFolder) {
  machine.SetNativeArchitecture(kArchAmd64);
  ASSERT_TRUE(installer.InstallPrinter(0, 1, true, "USB001"));
  for (const std::string& copy : CallsStartingWith("CopyFileA ")) {
    // Source and target are checked separately: a 64-bit file staged into the 32-bit directory, or
    // the reverse, would otherwise go unnoticed.
    EXPECT_EQ(0u, copy.rfind("Windows x64\\", 0)) << copy;
    EXPECT_NE(std::string::npos, copy.find(" -> " + kDriverDir64 + "\\")) << copy;
  }
  ASSERT_EQ(1u, machine.Drivers().size());
  EXPECT_EQ("Windows x64", machine.Drivers()[0].environment);
  EXPECT_EQ("RIZ-58C", machine.DefaultPrinter());
}

// The hint about administrator rights depends on the OS choice: the rows with 0, 1 and 2 get the
// bare text, those with 3, 4 and 5 the longer one. The language is chosen separately, and 0x0404
// receives English.
TEST_F(Installation, MissingHelpFileFailsTheCopyStepWithTheLanguagesText) {
  const struct {
    LangId language;
    int osChoice;
    const char* text;
  } cases[] = {
      {0x0409, 0, "Malfunction !"},
      {0x0409, 2, "Malfunction !"},
      {0x0409, 3, "Malfunction !\nPls try using <Run as administrator>open this App"},
      {0x0409, 5, "Malfunction !\nPls try using <Run as administrator>open this App"},
      {0x0804, 1, "安装过程发生错误！"},
      {0x0804, 4, "安装过程发生错误！\n请尝试<以管理员身份运行>安装文件。"},
      {0x0404, 4, "Malfunction !\nPls try using <Run as administrator>open this App"},
  };
  for (const auto& c : cases) {
    // Each row needs its own machine, because message boxes and staged files would otherwise pile
    // up from row to row and break the counts.
    MemoryMachine m;
    m.SetUiLanguage(c.language);
    // UNIDRV.HLP is the one file left out. Six package files still give seven staged ones, since
    // UNIDRVUI.DLL also becomes UNIRES.DLL.
    m.AddPackageFiles("Windows NT x86", {"P58.DLL", "P58.GPD", "UNIDRV.DLL",
                                         "UNIDRVUI.DLL", "TTFSUB.GPD", "STDNAMES.GPD"});
    CDriverInstaller inst(m);
    EXPECT_FALSE(inst.InstallPrinter(c.osChoice, 0, false, "LPT1:"));
    ASSERT_EQ(1u, m.MessageBoxes().size());
    EXPECT_EQ(c.text, m.MessageBoxes()[0].text) << c.language << " " << c.osChoice;
    EXPECT_EQ(kMbOk, m.MessageBoxes()[0].type);
    // The seven files that were there stay staged; nothing was registered.
    EXPECT_EQ((std::vector<std::string>{"P58.DLL", "P58.GPD", "STDNAMES.GPD",
                                        "TTFSUB.GPD", "UNIDRV.DLL", "UNIDRVUI.DLL",
                                        "UNIRES.DLL"}),
              m.FilesIn(kDriverDir32));
    EXPECT_TRUE(m.Drivers().empty());
    EXPECT_TRUE(m.Printers().empty());
  }
}

TEST_F(Installation, EveryCopyIsTriedAfterAFailure) {
  // P58.DLL is the first file to be copied, so stopping at the first error would leave one logged
  // call instead of eight.
  machine.RemoveFile("Windows NT x86\\P58.DLL");
  EXPECT_FALSE(installer.InstallPrinter(0, 0, false, "USB001"));
  EXPECT_EQ(8u, CallsStartingWith("CopyFileA ").size());
  EXPECT_EQ(7u, machine.FilesIn(kDriverDir32).size());
}

// The search starts with the model name and moves to the next number after each collision. With
// "RIZ-58" and "RIZ-58 (copy 1)" present it tries both and settles on copy 2; with just "RIZ-58
// (copy 2)" beside the model name, the gap at copy 1 is used.
TEST_F(Installation, CollisionFreeNameCountsFromTheBareModelName) {
  const struct {
    LangId language;
    std::vector<std::string> existing;
    const char* expected;
  } cases[] = {
      {0x0409, {}, "RIZ-58"},
      {0x0409, {"RIZ-58"}, "RIZ-58 (copy 1)"},
      {0x0409, {"RIZ-58", "RIZ-58 (copy 1)"}, "RIZ-58 (copy 2)"},
      // Found in any order: every rename restarts the comparison.
      {0x0409, {"RIZ-58 (copy 1)", "RIZ-58"}, "RIZ-58 (copy 2)"},
      {0x0409, {"RIZ-58 (copy 1)"}, "RIZ-58"},
      {0x0409, {"RIZ-58", "RIZ-58 (copy 2)"}, "RIZ-58 (copy 1)"},
      {0x0804, {"RIZ-58"}, "RIZ-58 (副本 1)"},
      {0x0404, {"RIZ-58"}, "RIZ-58 (copy 1)"},
  };
  for (const auto& c : cases) {
    MemoryMachine m;
    m.SetUiLanguage(c.language);
    m.AddPackageFiles("Windows NT x86", kUnidrvFiles);
    m.AddPackageFiles("Windows NT x86", {"P58.DLL", "P58.GPD"});
    for (const std::string& name : c.existing) m.AddPrinter(name);
    CDriverInstaller inst(m);
    EXPECT_TRUE(inst.InstallPrinter(0, 0, true, "LPT1:"));
    EXPECT_EQ(c.expected, inst.m_printerName);
    EXPECT_NE(nullptr, m.FindPrinter(c.expected));
    // The printer made default is the new one, under its final name.
    EXPECT_EQ(c.expected, m.DefaultPrinter());
  }
}

// The bytes are written out so that the check does not depend on how the compiler encodes string
// literals. The space after \xBE also ends the escape, which would otherwise take in a following
// hexadecimal digit.
TEST_F(Installation, ChineseCopyNameIsGbk) {
  machine.SetUiLanguage(0x0804);
  machine.AddPrinter("RIZ-58");
  ASSERT_TRUE(installer.InstallPrinter(0, 0, false, "LPT1:"));
  EXPECT_EQ(std::string("RIZ-58 (\xB8\xB1\xB1\xBE 1)"), installer.m_printerName);
}

// Each line shows the state after its comparison. "Other" does not match at i=0; "RIZ-58" does, so
// the candidate becomes copy 1, n rises to 2 and i is set to -1, which the loop's increment turns
// into 0. The second pass finds no match and ends. 1033 is 0x0409 in decimal.
TEST_F(Installation, WritesADebugLineAfterEveryComparison) {
  machine.AddPrinter("Other");
  machine.AddPrinter("RIZ-58");
  ASSERT_TRUE(installer.InstallPrinter(0, 0, false, "LPT1:"));
  const std::vector<std::string> expected = {
      "name=Other,i=0,n=1.temStr=RIZ-58,userLanguage=1033\r\n",
      "name=RIZ-58,i=-1,n=2.temStr=RIZ-58 (copy 1),userLanguage=1033\r\n",
      "name=Other,i=0,n=2.temStr=RIZ-58 (copy 1),userLanguage=1033\r\n",
      "name=RIZ-58,i=1,n=2.temStr=RIZ-58 (copy 1),userLanguage=1033\r\n"};
  EXPECT_EQ(expected, machine.DebugOutput());
}

TEST_F(Installation, NamesDifferingOnlyInCaseCollide) {
  // The spooler refuses RIZ-58 beside riz-58, so the new printer is a copy.
  machine.AddPrinter("riz-58");
  // This name collides with the first copy in the same case-blind way, so the search has to go on
  // to number 2, and the result keeps the installer's own spelling.
  machine.AddPrinter("riz-58 (COPY 1)");
  ASSERT_TRUE(installer.InstallPrinter(0, 0, true, "LPT1:"));
  EXPECT_EQ("RIZ-58 (copy 2)", installer.m_printerName);
  EXPECT_EQ("RIZ-58 (copy 2)", machine.DefaultPrinter());
  EXPECT_TRUE(machine.MessageBoxes().empty());
}

TEST_F(Installation, UnreachableSpoolerStopsBeforeTouchingAnyFile) {
  machine.SetDriverDirectoryFails(true);
  // Joining an empty directory with "\P58.DLL" would name a file in the root of the current drive.
  // This file reveals a deletion attempted without a valid driver directory.
  machine.AddFile("C:\\P58.DLL", "someone else's");
  EXPECT_FALSE(installer.InstallPrinter(0, 0, true, "LPT1:"));
  EXPECT_EQ(InstallFailure::kDriver, installer.m_failure);
  // The first box carries the system's text for the error and the second the installer's own
  // summary. The order is part of the check.
  EXPECT_EQ((std::vector<std::string>{"The RPC server is unavailable.\r\n",
                                      "Install printer driver failed !"}),
            MessageTexts());
  for (const auto& box : machine.MessageBoxes()) EXPECT_EQ("Quorrel", box.caption);
  EXPECT_TRUE(CallsStartingWith("DeleteFileA").empty());
  EXPECT_TRUE(CallsStartingWith("CopyFileA").empty());
  // This prefix matches both AddPrinterDriverA and AddPrinterA, so neither registration step may
  // have been reached.
  EXPECT_TRUE(CallsStartingWith("AddPrinter").empty());
  EXPECT_EQ("someone else's", machine.FileContent("C:\\P58.DLL"));
}

TEST_F(Installation, DriverRegistrationFailureShowsTwoBoxesAndAddsNoPrinter) {
  const struct {
    LangId language;
    const char* second;
  } cases[] = {{0x0409, "Install printer driver failed !"},
               {0x0804, "安装打印机驱动过程发生错误！"}};
  for (const auto& c : cases) {
    MemoryMachine m;
    m.SetUiLanguage(c.language);
    m.AddPackageFiles("Windows NT x86", kUnidrvFiles);
    m.AddPackageFiles("Windows NT x86", {"P80.DLL", "P80.GPD"});
    // The existing printer gives the count below something to hold on to: it must still be one,
    // neither raised by a new printer nor lowered.
    m.AddPrinter("Existing");
    m.SetAddPrinterDriverError(5);
    CDriverInstaller inst(m);
    EXPECT_FALSE(inst.InstallPrinter(0, 2, true, "LPT1:"));
    ASSERT_EQ(2u, m.MessageBoxes().size());
    EXPECT_EQ("Access is denied.\r\n", m.MessageBoxes()[0].text);
    EXPECT_EQ(c.second, m.MessageBoxes()[1].text);
    EXPECT_EQ(1u, m.Printers().size());
    EXPECT_EQ("", m.DefaultPrinter());
    EXPECT_EQ(8u, m.FilesIn(kDriverDir32).size());  // staged files stay
    // One pause means the installation ended at driver registration; a full run records three.
    EXPECT_EQ((std::vector<std::uint32_t>{111}), m.Sleeps());
  }
}

TEST_F(Installation, FailedPrinterCreationIsReportedAndNotASuccess) {
  // A port the spooler does not know.
  EXPECT_FALSE(installer.InstallPrinter(0, 0, true, "USB009"));
  // The second box has the same wording as after a driver failure, so m_failure is what tells a
  // caller which step went wrong.
  EXPECT_EQ(InstallFailure::kPrinter, installer.m_failure);
  EXPECT_EQ((std::vector<std::string>{"The specified port is unknown.\r\n",
                                      "Install printer driver failed !"}),
            MessageTexts());
  EXPECT_TRUE(machine.Printers().empty());
  EXPECT_EQ("", machine.DefaultPrinter());
  EXPECT_TRUE(machine.FilesIn(kDriverDir32).empty());  // cleaned up all the same
}

// Without the list the installer cannot see that the name is taken, so it goes ahead with the bare
// model name. The spooler then refuses the duplicate, which is why the result is false.
TEST_F(Installation, UnreadablePrinterListKeepsTheModelName) {
  machine.AddPrinter("RIZ-58", "", "LPT2:");
  machine.SetEnumPrintersFails(true);
  EXPECT_FALSE(installer.InstallPrinter(0, 0, false, "LPT1:"));
  EXPECT_EQ("RIZ-58", installer.m_printerName);
}

TEST_F(Installation, ModelIndexOutsideTheCatalogueChangesNothing) {
  installer.m_printerName = "kept";
  // Valid indices run from 0 to 6, so these are the nearest values on either side.
  for (int model : {-1, 7}) {
    EXPECT_FALSE(installer.InstallPrinter(0, model, true, "LPT1:"));
    EXPECT_FALSE(installer.InstallDriverPackage("Windows NT x86", 0, model, "LPT1:"));
  }
  EXPECT_EQ("kept", installer.m_printerName);
  // An empty call log shows that the index is checked before the installer asks the machine for
  // anything, in both entry points.
  EXPECT_TRUE(machine.Calls().empty());
}

TEST_F(Installation, ReinstallingReplacesStaleModelFiles) {
  machine.AddFile(kDriverDir32 + "\\P58.GPD", "old");
  // The forced failure keeps the staged files in place. After a successful run they would have
  // been deleted, and there would be no content left to compare.
  machine.FailCopyTo(kDriverDir32 + "\\UNIDRV.HLP");
  EXPECT_FALSE(installer.InstallPrinter(0, 0, false, "LPT1:"));
  // A package file's content is its own name here, so this text shows that the file came from the
  // package and is not the "old" one.
  EXPECT_EQ("P58.GPD", machine.FileContent(kDriverDir32 + "\\P58.GPD"));
}

}  // namespace
}  // namespace quorrel
