// The unattended mode: its command line, and the installation it runs against
// the engine on the in-memory machine, with no message box and a log instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package_files.h"
#include "quiet_install.h"
#include "quorrel/memory_machine.h"
#include "quorrel/usb_ports.h"

namespace quorrel {
namespace {

// Each row gives the arguments, then the expected kind, problem, model, port, default flag and log
// path. The rows also fix what a rejected command keeps: values read before the problem stay, so
// "/quiet /model:X /silent" is kBad with the model still "X". A "/?" wins over an otherwise
// complete command.
TEST(QuietCommandLine, ParsesSwitchesIgnoringCase) {
  using C = QuietCommand;
  const struct {
    std::vector<std::string> args;
    C::Kind kind;
    C::Problem problem;
    const char* model;
    const char* port;
    bool setDefault;
    const char* log;
  } cases[] = {
      {{}, C::kDialog, C::kNone, "", "usb", false, ""},
      {{"/?"}, C::kUsage, C::kNone, "", "usb", false, ""},
      {{"/quiet", "/model:REV-80C", "/?"}, C::kUsage, C::kNone, "REV-80C", "usb", false, ""},
      {{"/quiet", "/model:REV-80C"}, C::kQuiet, C::kNone, "REV-80C", "usb", false, ""},
      {{"/QUIET", "/Model:rev-80c", "/PORT:LPT1:", "/Default", "/log:C:\\a b\\q.log"},
       C::kQuiet, C::kNone, "rev-80c", "LPT1:", true, "C:\\a b\\q.log"},
      {{"/model:REV-80C"}, C::kBad, C::kNoQuiet, "REV-80C", "usb", false, ""},
      {{"/quiet"}, C::kBad, C::kNoModel, "", "usb", false, ""},
      {{"/quiet", "/model:"}, C::kBad, C::kNoValue, "", "usb", false, ""},
      {{"/quiet", "/model:X", "/silent"}, C::kBad, C::kUnknownArgument, "X", "usb", false, ""},
      {{"/quiet", "/model:X", "REV-80C"}, C::kBad, C::kUnknownArgument, "X", "usb", false, ""},
  };
  for (const auto& c : cases) {
    const QuietCommand command = ParseCommandLine(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(c.kind, command.kind) << what;
    EXPECT_EQ(c.problem, command.problem) << what;
    EXPECT_EQ(c.model, command.model) << what;
    EXPECT_EQ(c.port, command.port) << what;
    EXPECT_EQ(c.setDefault, command.setDefault) << what;
    EXPECT_EQ(c.log, command.logPath) << what;
  }
  EXPECT_EQ("/silent", ParseCommandLine({"/quiet", "/silent"}).argument);
  EXPECT_EQ("C:\\Temp\\Quorrel.log", DefaultLogPath("C:\\Temp\\"));
  EXPECT_EQ("C:\\Temp\\Quorrel.log", DefaultLogPath("C:\\Temp"));
}

class QuietInstall : public ::testing::Test {
 protected:
  QuietInstall() {
    // This is a global, so a value set by another test in the same process would otherwise carry
    // over into these.
    g_skipLinkedCheck = false;
    machine.AddPackageFiles("Windows NT x86", kAllPackageFiles);
  }

  // Clears the lines first, so they hold the latest run only, while the machine keeps its printers
  // and files from one run to the next; several tests depend on that. The result is the exit code.
  int Run(std::vector<std::string> args) {
    lines.clear();
    return RunCommand(machine, ParseCommandLine(args),
                      [this](const std::string& line) { lines.push_back(line); });
  }

  MemoryMachine machine;
  std::vector<std::string> lines;
};

TEST_F(QuietInstall, InstallsOnLpt1AsDefaultThenACopy) {
  EXPECT_EQ(0, Run({"/quiet", "/model:rev-80c", "/port:LPT1:", "/default"}));
  const PrinterRecord* printer = machine.FindPrinter("REV-80C");
  ASSERT_NE(nullptr, printer);
  EXPECT_EQ("REV-80C", printer->driverName);
  EXPECT_EQ("LPT1:", printer->portName);
  EXPECT_EQ("REV-80C", machine.DefaultPrinter());
  EXPECT_EQ((std::vector<std::string>{
                "You are using Windows 10 x86 OS. Please select Windows 10 to install.",
                "Printer port: LPT1:", "Succeed !", "Printer created: REV-80C"}),
            lines);

  // The name is taken now, so the second printer gets "(copy 1)"; without /default the first one
  // stays the default.
  EXPECT_EQ(0, Run({"/quiet", "/model:REV-80C", "/port:LPT1:"}));
  EXPECT_EQ("Printer created: REV-80C (copy 1)", lines.back());
  EXPECT_NE(nullptr, machine.FindPrinter("REV-80C (copy 1)"));
  EXPECT_EQ("REV-80C", machine.DefaultPrinter());
  EXPECT_TRUE(machine.MessageBoxes().empty());
}

TEST_F(QuietInstall, FindsTheUsbPortOrExitsThree) {
  EXPECT_EQ(3, Run({"/quiet", "/model:RIZ-58"}));
  EXPECT_EQ("Have not found a USB printer device !", lines.back());
  EXPECT_TRUE(machine.Printers().empty());

  // Offline, yet found: the dialog no longer reads the online state by the
  // time anyone presses Install.
  UsbPrinterSetup usb;
  // Port number 2 becomes the port name USB002, padded to three digits.
  usb.portNumber = 2;
  usb.linked = false;
  machine.AddUsbPrinter(usb);
  EXPECT_EQ(0, Run({"/quiet", "/model:RIZ-58", "/port:usb"}));
  ASSERT_NE(nullptr, machine.FindPrinter("RIZ-58"));
  EXPECT_EQ("USB002", machine.FindPrinter("RIZ-58")->portName);
  EXPECT_TRUE(machine.MessageBoxes().empty());
}

TEST_F(QuietInstall, ModelsThePackageDoesNotOfferExitTwo) {
  // The trailing space in the last name counts as part of it: matching ignores case, as "rev-80c"
  // shows above, but does not trim.
  for (const char* model : {"XYZ-1", "DUV-90", "REV-80C "}) {
    EXPECT_EQ(2, Run({"/quiet", std::string("/model:") + model, "/port:LPT1:"})) << model;
    EXPECT_EQ(std::string("The printer series ") + model + " is not in this package.",
              lines.back());
  }
  // The P76 files are still there, so their presence alone does not make VUR-76 available.
  machine.RemoveFile("Windows NT x86\\P58.DLL");  // an 80 mm package
  EXPECT_EQ(2, Run({"/quiet", "/model:VUR-76", "/port:LPT1:"}));
  EXPECT_TRUE(machine.Printers().empty());
  // The model is refused before the driver step, so no driver is left behind either.
  EXPECT_TRUE(machine.Drivers().empty());
}

TEST_F(QuietInstall, DriverAndPrinterFailuresExitFourAndFiveWithTheirMessages) {
  machine.SetVersion(6, 1);  // Windows 7: the copy failure asks for elevation
  machine.RemoveFile("Windows NT x86\\UNIDRV.HLP");
  EXPECT_EQ(4, Run({"/quiet", "/model:REV-80", "/port:LPT1:"}));
  EXPECT_EQ((std::vector<std::string>{
                "Malfunction ! Pls try using <Run as administrator>open this App",
                "Install Failed !"}),
            std::vector<std::string>(lines.end() - 2, lines.end()));

  // With the file back the driver step passes, so the unknown port is what fails, and the code
  // moves from 4 to 5.
  machine.AddFile("Windows NT x86\\UNIDRV.HLP", "UNIDRV.HLP");
  EXPECT_EQ(5, Run({"/quiet", "/model:REV-80", "/port:COM9:"}));
  EXPECT_EQ((std::vector<std::string>{"The specified port is unknown.",
                                      "Install printer driver failed !", "Install Failed !"}),
            std::vector<std::string>(lines.end() - 3, lines.end()));

  // This failure is reported with the system's own text, which comes before the two closing lines,
  // hence the index of size minus 3.
  machine.SetDriverDirectoryFails(true);
  EXPECT_EQ(4, Run({"/quiet", "/model:REV-80", "/port:LPT1:"}));
  EXPECT_EQ("The RPC server is unavailable.", lines[lines.size() - 3]);
  EXPECT_TRUE(machine.MessageBoxes().empty());
}

TEST_F(QuietInstall, ChineseUserInterfaceLogsChineseLines) {
  machine.SetUiLanguage(kLangChinesePrc);
  // A printer that already has the name forces a copy, which shows that the suffix follows the
  // language too.
  machine.AddPrinter("REV-80C");
  EXPECT_EQ(0, Run({"/quiet", "/model:REV-80C", "/port:LPT1:"}));
  EXPECT_EQ("已创建打印机：REV-80C (副本 1)", lines.back());
  EXPECT_EQ("安装成功！", lines[lines.size() - 2]);
  EXPECT_EQ(2, Run({"/quiet", "/model:X", "/port:LPT1:"}));
  EXPECT_EQ("本安装包中没有打印机型号 X。", lines.back());
}

TEST_F(QuietInstall, DefaultPrinterThatCannotBeSetExitsSixWithTheSystemsReason) {
  machine.SetDefaultPrinterError(kErrorAccessDenied);
  // The failure takes the place of the "Succeed !" line but does not undo the installation: the
  // run goes on, reports the printer and returns a code of its own.
  EXPECT_EQ(kQuietDefaultFailed, Run({"/quiet", "/model:REV-80C", "/port:LPT1:", "/default"}));
  EXPECT_EQ((std::vector<std::string>{
                "You are using Windows 10 x86 OS. Please select Windows 10 to install.",
                "Printer port: LPT1:",
                "Could not make REV-80C the default printer: Access is denied.",
                "Printer created: REV-80C"}),
            lines);
  EXPECT_NE(nullptr, machine.FindPrinter("REV-80C"));  // the printer is there
  EXPECT_EQ("", machine.DefaultPrinter());
  EXPECT_TRUE(machine.MessageBoxes().empty());

  // An error the system has no text for is named by its number.
  machine.SetDefaultPrinterError(1234);
  // The message names the printer actually created: REV-80C exists from the first run, so this one
  // is copy 1.
  EXPECT_EQ(kQuietDefaultFailed, Run({"/quiet", "/model:REV-80C", "/port:LPT1:", "/default"}));
  EXPECT_EQ("Could not make REV-80C (copy 1) the default printer: error 1234",
            lines[lines.size() - 2]);

  // Without /default the failing call is never made.
  EXPECT_EQ(kQuietInstalled, Run({"/quiet", "/model:REV-80C", "/port:LPT1:"}));
  EXPECT_EQ("Succeed !", lines[lines.size() - 2]);

  machine.SetUiLanguage(kLangChinesePrc);
  machine.SetDefaultPrinterError(kErrorAccessDenied);
  // The English runs left names with "(copy ...)", which do not clash with the Chinese suffix, so
  // the number starts at 1 again.
  EXPECT_EQ(kQuietDefaultFailed, Run({"/quiet", "/model:REV-80C", "/port:LPT1:", "/default"}));
  EXPECT_EQ("无法将打印机 REV-80C (副本 1) 设置成默认打印机： Access is denied.",
            lines[lines.size() - 2]);
}

// What the program does with its log: only an installation writes it.
class QuietLog : public QuietInstall {
 protected:
  // Puts a log from an earlier run in place, so that each test can tell an untouched file from one
  // written afresh.
  QuietLog() { machine.AddFile(kLog, kLastRun); }

  int RunUnattended(std::vector<std::string> args) {
    lines.clear();
    // The qualification is needed because the method hides the function of the same name. The
    // folder given here must match kLog, which is the default log path in it.
    return quorrel::RunUnattended(machine, ParseCommandLine(args), "C:\\Temp\\",
                                  [this](const std::string& line) { lines.push_back(line); });
  }

  static constexpr const char* kLog = "C:\\Temp\\Quorrel.log";
  static constexpr const char* kLastRun = "Printer created: RIZ-58\r\n";
};

TEST_F(QuietLog, UsageAndBadArgumentsLeaveTheLastInstallationsLog) {
  EXPECT_EQ(kQuietInstalled, RunUnattended({"/?"}));
  EXPECT_EQ(UsageLines(kLangEnglishUs), lines);
  EXPECT_EQ(kLastRun, machine.FileContent(kLog));

  EXPECT_EQ(kQuietBadArguments, RunUnattended({"/quiet", "/modell:REV-80C"}));
  EXPECT_EQ("Unknown argument: /modell:REV-80C", lines.front());
  // The log path is valid and names the existing log, and the bad argument comes after it: the
  // file must not be opened until the whole command line has been accepted.
  EXPECT_EQ(kQuietBadArguments, RunUnattended({"/quiet", "/model:REV-80C", "/log:C:\\Temp\\Quorrel.log", "/x"}));
  EXPECT_EQ(kLastRun, machine.FileContent(kLog));
  EXPECT_TRUE(machine.Printers().empty());
}

TEST_F(QuietLog, AnInstallationWritesItsLogAfresh) {
  EXPECT_EQ(kQuietInstalled, RunUnattended({"/quiet", "/model:REV-80C", "/port:LPT1:"}));
  std::string expected;
  // Each line ends with CR LF in the file, the last one included. Comparing the whole content
  // shows that the line of the earlier run is gone.
  for (const std::string& line : lines) expected += line + "\r\n";
  EXPECT_EQ(expected, machine.FileContent(kLog));
  EXPECT_EQ("Printer created: REV-80C", lines.back());

  // A log of its own, elsewhere; the one in the temp folder stays.
  EXPECT_EQ(kQuietInstalled, RunUnattended({"/quiet", "/model:REV-80C", "/port:LPT1:", "/log:C:\\Setup\\q.log"}));
  // Searching from the end for "Printer" skips the earlier "Printer port:" line and leaves just
  // the last line.
  EXPECT_EQ("Printer created: REV-80C (copy 1)\r\n",
            machine.FileContent("C:\\Setup\\q.log").substr(machine.FileContent("C:\\Setup\\q.log").rfind("Printer")));
  EXPECT_EQ(expected, machine.FileContent(kLog));
}

TEST_F(QuietLog, ALogThatCannotBeCreatedInstallsNothing) {
  // The log is opened before anything is installed, and a path that fails is not replaced by the
  // default one, so the old log survives.
  EXPECT_EQ(kQuietBadArguments,
            RunUnattended({"/quiet", "/model:REV-80C", "/port:LPT1:", "/log:C:\\no such folder\\q.log"}));
  EXPECT_EQ((std::vector<std::string>{"Cannot write the log file C:\\no such folder\\q.log: "
                                      "The system cannot find the path specified."}),
            lines);
  EXPECT_TRUE(machine.Printers().empty());
  EXPECT_EQ(kLastRun, machine.FileContent(kLog));
}

TEST_F(QuietInstall, UsageAndBadArguments) {
  EXPECT_EQ(0, Run({"/?"}));
  EXPECT_EQ(UsageLines(kLangEnglishUs), lines);
  EXPECT_EQ(1, Run({"/quiet", "/modell:REV-80C"}));
  EXPECT_EQ("Unknown argument: /modell:REV-80C", lines.front());
  // The error line comes first and the full usage follows it, hence one more.
  EXPECT_EQ(UsageLines(kLangEnglishUs).size() + 1, lines.size());
  EXPECT_TRUE(machine.Calls().empty());
}

}  // namespace
}  // namespace quorrel
