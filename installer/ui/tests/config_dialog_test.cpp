// The installation dialog while it is open: its captions in the user's
// language, what detection preselects, the model buttons, the USB port
// label and check, the serial-port driver branch and the hidden message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_rig.h"
#include "quorrel/serial_driver.h"
#include "quorrel/usb_ports.h"

namespace quorrel {
namespace {

// ---------------------------------------------------------------- start-up

TEST_F(FlowTest, EnglishUserInterfaceGetsTheEnglishCaptionsOneByOne) {
  AddPackage();
  Open();
  // 1022 stands at both ends because the text of that control is set twice; textsSet logs each
  // SetControlText call, repeats included.
  const std::vector<int> order = {1022, 1023, 1009, 1010, 1024, 1018, 1019,
                                  1020, 1027, 1030, 1033, 1035, 1022};
  std::vector<int> captions;
  // The OS text and the USB port label vary with detection and plugged printers, so their writes
  // are dropped and only the fixed caption sequence is compared.
  for (int id : window->textsSet)
    if (id != IDC_OS_TEXT && id != IDC_USB_PORT) captions.push_back(id);
  // Comparing whole vectors makes an added, dropped or swapped caption fail, even when the final
  // texts are right.
  EXPECT_EQ(captions, order);
  EXPECT_EQ(window->caption, "Install Configuration");
  EXPECT_EQ(window->Text(IDC_REMARK), "*Remarks: \"C\" means item with cutter");
  EXPECT_EQ(window->Text(IDC_GROUP_OS), "Select Windows OS");
  EXPECT_EQ(window->Text(IDC_KIND_PRINTER), "Select POS-Printer Type");
  EXPECT_EQ(window->Text(IDC_EXIT), "Cancel");
  EXPECT_EQ(window->Text(IDC_IF_OTHER), "Other");
  // Never changed: the OS names, the model names, USB and the USB group.
  EXPECT_EQ(window->Text(IDC_OS_WIN8), "Windows 8/8.1");
  EXPECT_EQ(window->Text(IDC_MODEL_REV80C), "REV-80C");
  EXPECT_EQ(window->Text(IDC_IF_USB), "USB");
  EXPECT_EQ(window->Text(IDC_GROUP_USB), "USB Check");
}

// Open creates the window with the Chinese title and the template's Chinese captions, so these
// checks hold only while initialisation leaves them alone for this language. The OS text is
// composed at start-up instead, here from the version and architecture the machine has by default.
TEST_F(FlowTest, ChineseUserInterfaceKeepsTheTemplateCaptions) {
  m.SetUiLanguage(kLangChinesePrc);
  AddPackage();
  Open();
  EXPECT_EQ(window->caption, "安装配置");
  EXPECT_EQ(window->Text(IDC_REMARK), "*说明：后缀字母“C”表示带切刀机型");
  EXPECT_EQ(window->Text(IDC_INSTALL), "开始安装");
  EXPECT_EQ(window->Text(IDC_OS_TEXT),
            "您正使用的是Windows 10 x86系统。\n推荐选择Windows 10进行安装。");
  EXPECT_EQ(dialog->m_testPageText, TestPageText(kLangChinesePrc));
}

// 0x0404 is the Windows language id of Chinese as used in Taiwan. It shares its primary language
// with kLangChinesePrc, so this fails if the captions are ever chosen by primary language alone.
TEST_F(FlowTest, TraditionalChineseUserInterfaceGetsEnglish) {
  m.SetUiLanguage(0x0404);
  Open();
  EXPECT_EQ(window->caption, "Install Configuration");
  EXPECT_EQ(window->Text(IDC_INSTALL), "Install Now");
}

TEST_F(FlowTest, InitialisationSetsUpControlsFontsAndTheLabelTimer) {
  AddPackage();
  Open();
  // CheckedInGroup takes the id of a group's first button, not of the expected one:
  // IDC_MODEL_RIZ58 names the model group here, and REV-80C is the button checked in it.
  EXPECT_EQ(window->CheckedInGroup(IDC_MODEL_RIZ58), IDC_MODEL_REV80C);
  EXPECT_EQ(window->CheckedInGroup(IDC_KIND_SERIAL), IDC_KIND_PRINTER);
  EXPECT_EQ(window->CheckedInGroup(IDC_IF_USB), IDC_IF_USB);
  EXPECT_FALSE(window->Checked(IDC_SET_DEFAULT));
  // Without the notify style a static control reports no clicks, and the double clicks behind the
  // hidden message would not arrive.
  EXPECT_TRUE(window->controls.at(IDC_OS_TEXT).notify);
  for (int id : {IDC_REMARK, IDC_USB_PORT}) {
    const FakeControl& c = window->controls.at(id);
    // Asserted first, because on a control that was given no font the checks below would look at
    // default values only.
    ASSERT_TRUE(c.hasFont) << id;
    EXPECT_EQ(c.font.height, 12);
    EXPECT_EQ(c.font.width, 0);
    EXPECT_EQ(c.font.weight, 700);
    EXPECT_FALSE(c.font.italic);
    EXPECT_TRUE(c.font.underline);
    EXPECT_EQ(c.font.face, "\xCB\xCE\xCC\xE5");  // 宋体 in code page 936
  }
  EXPECT_EQ(m.TimerPeriod(window->window, 6), 500u);
  EXPECT_NE(dialog->m_logo, 0u);
  EXPECT_EQ(dialog->m_testPageText, TestPageText(kLangEnglishUs));
  // The USB port label is red, nothing else is coloured.
  const ControlColours red = dialog->OnCtlColor(IDC_USB_PORT);
  EXPECT_TRUE(red.setText);
  EXPECT_EQ(red.text, Rgb(180, 40, 40));
  const ControlColours plain = dialog->OnCtlColor(IDC_OS_TEXT);
  EXPECT_FALSE(plain.setText || plain.setBackground || plain.bannerBrush);
}

// One simulated system and its expected outcome: version and architecture go in, the checked OS
// button and the whole text come out.
struct DetectionCase {
  std::uint32_t major, minor;
  std::uint16_t arch;
  int preselectedButton;
  const char* osText;
};

TEST(Flow, DetectedSystemPreselectsTheOsAndNamesItInTheText) {
  // 6.2 and 6.3 share one button, while 5.0 and 11.0 have none of their own and land on Windows
  // 10. The text does not follow the button: for 5.0 it still recommends Windows 2000.
  const DetectionCase cases[] = {
      {5, 1, kArchIntel, IDC_OS_WINXP, "You are using Windows XP x86 OS.\nPlease select Windows XP to install."},
      {5, 2, kArchIntel, IDC_OS_WIN2003, "You are using Windows 2003 x86 OS.\nPlease select Windows 2003 to install."},
      {6, 0, kArchIntel, IDC_OS_VISTA, "You are using Windows Vista x86 OS.\nPlease select Windows Vista to install."},
      {6, 1, kArchAmd64, IDC_OS_WIN7, "You are using Windows 7 x64 OS.\nPlease select Windows 7 to install."},
      {6, 2, kArchAmd64, IDC_OS_WIN8, "You are using Windows 8 x64 OS.\nPlease select Windows 8 to install."},
      {6, 3, kArchAmd64, IDC_OS_WIN8, "You are using Windows 8.1 x64 OS.\nPlease select Windows 8.1 to install."},
      {10, 0, kArchAmd64, IDC_OS_WIN10, "You are using Windows 10 x64 OS.\nPlease select Windows 10 to install."},
      {5, 0, kArchIntel, IDC_OS_WIN10, "You are using Windows 2000 x86 OS.\nPlease select Windows 2000 to install."},
      {11, 0, 12, IDC_OS_WIN10, "You are using Unknow Unknown OS.\nPlease select Unknow to install."},
  };
  for (const DetectionCase& c : cases) {
    // A new Rig for each row resets the globals and starts from an unused machine. Version and
    // architecture must be set before Open, because detection runs during initialisation.
    Rig r;
    r.m.SetVersion(c.major, c.minor);
    r.m.SetNativeArchitecture(c.arch);
    r.Open();
    EXPECT_EQ(r.window->CheckedInGroup(IDC_OS_WIN10), c.preselectedButton)
        << c.major << "." << c.minor;
    EXPECT_EQ(r.window->Text(IDC_OS_TEXT), c.osText);
  }
}

// A failed version query leaves the architecture empty as well, although the machine is x64. Both
// folders are filled, so the environment of the registered driver shows which path was taken.
TEST_F(FlowTest, FailedDetectionGivesEmptyTextsAndInstallsOnThe32BitPath) {
  m.SetVersionQueryFails(true);
  m.SetNativeArchitecture(kArchAmd64);
  AddPackage("Windows NT x86");
  AddPackage("Windows x64");
  Open();
  EXPECT_EQ(dialog->m_architecture, "");
  EXPECT_EQ(dialog->m_osName, "");
  // Of the three spaces, one precedes the empty name, one separates name and architecture, and one
  // precedes "OS".
  EXPECT_EQ(window->Text(IDC_OS_TEXT), "You are using   OS.\nPlease select  to install.");
  EXPECT_EQ(window->CheckedInGroup(IDC_OS_WIN10), IDC_OS_WIN10);

  window->Click(*dialog, IDC_INSTALL);
  ASSERT_EQ(m.Drivers().size(), 1u);
  EXPECT_EQ(m.Drivers()[0].environment, "Windows NT x86");
  EXPECT_TRUE(dialog->Ended());
}

struct PackageCase {
  std::vector<std::string> files;
  std::vector<int> shown;
};

TEST(Flow, ModelButtonsFollowThePluginsOfThe32BitFolder) {
  // P58.DLL alone shows 1011, 1012, 1016 and 1017, and P80.DLL alone shows 1013 and 1014. 1015 is
  // expected in no row, not even with both plugins present.
  const PackageCase cases[] = {
      {{"P58.DLL", "P80.DLL"}, {1011, 1012, 1013, 1014, 1016, 1017}},
      {{"P58.DLL"}, {1011, 1012, 1016, 1017}},
      {{"P80.DLL"}, {1013, 1014}},
      {{}, {}},
  };
  for (const PackageCase& c : cases) {
    Rig r;
    r.m.AddPackageFiles("Windows NT x86", c.files);
    r.m.AddPackageFiles("Windows x64", {"P58.DLL", "P80.DLL"});  // never looked at
    r.Open();
    // Collected in the order of kModelButtons, which the expected lists must follow because vector
    // comparison is ordered.
    std::vector<int> shown;
    for (int id : kModelButtons)
      if (r.window->Visible(id)) shown.push_back(id);
    EXPECT_EQ(shown, c.shown) << c.files.size();
    // The default model stays chosen, shown or not.
    EXPECT_EQ(r.window->CheckedInGroup(IDC_MODEL_RIZ58), IDC_MODEL_REV80C);
  }
}

// ---------------------------------------------------------------- USB ports

TEST_F(FlowTest, UsbLabelFollowsPluggingEveryHalfSecond) {
  AddPackage();
  m.SetVersion(6, 1);
  Open();
  // The template text is already USB00X, so the empty label proves that initialisation cleared it
  // and that the USB00X half a second later comes from the tick.
  EXPECT_EQ(window->Text(IDC_USB_PORT), "");
  m.RunFor(500);
  EXPECT_EQ(window->Text(IDC_USB_PORT), "USB00X");
  // Offline printers count too once the first tick has set the skip flag.
  const std::string path =
      m.AddUsbPrinter({"vid_0416", "pid_5011", "6&1", 1, false, kSpintActive});
  m.RunFor(500);
  EXPECT_EQ(window->Text(IDC_USB_PORT), "USB001");
  m.RemoveUsbPrinter(path);
  m.RunFor(500);
  EXPECT_EQ(window->Text(IDC_USB_PORT), "USB00X");
}

TEST_F(FlowTest, LabelChangePutsBackTheStoredChoices) {
  AddPackage();
  Open();
  // The first tick has to pass before the clicks: it changes the label from empty to USB00X, and a
  // label change would undo them.
  m.RunFor(500);
  // These clicks check buttons on the window but do not update the dialog's stored values, which
  // is why the next label change can bring back REV-80C and USB.
  window->Click(*dialog, IDC_MODEL_RIZ58);
  window->Click(*dialog, IDC_IF_OTHER);
  m.RunFor(500);  // same label: the clicks stay
  EXPECT_EQ(window->CheckedInGroup(IDC_MODEL_RIZ58), IDC_MODEL_RIZ58);
  m.AddUsbPrinter({});
  m.RunFor(500);  // new label: the stored values come back
  EXPECT_EQ(window->Text(IDC_USB_PORT), "USB001");
  EXPECT_EQ(window->CheckedInGroup(IDC_MODEL_RIZ58), IDC_MODEL_REV80C);
  EXPECT_EQ(window->CheckedInGroup(IDC_IF_USB), IDC_IF_USB);
}

TEST_F(FlowTest, CheckUsbPortReportsAndComesBackAfterTwoSeconds) {
  m.SetUiLanguage(kLangChinesePrc);
  Open();
  window->Click(*dialog, IDC_CHECK_USB);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"USB打印机没有接入设备"}));
  EXPECT_FALSE(window->Enabled(IDC_CHECK_USB));
  EXPECT_EQ(m.TimerPeriod(window->window, 3), 2000u);
  // 1900 ms and then 100 ms bracket the two-second period, so a button that returns early fails as
  // surely as one that returns late.
  m.RunFor(1900);
  EXPECT_FALSE(window->Enabled(IDC_CHECK_USB));
  m.RunFor(100);
  EXPECT_TRUE(window->Enabled(IDC_CHECK_USB));
  EXPECT_FALSE(m.IsTimerRunning(window->window, 3));
  EXPECT_TRUE(m.IsTimerRunning(window->window, 6));
  EXPECT_FALSE(dialog->Ended());
}

// The flag that lets offline printers count is still clear here, since no time passes between Open
// and the click. An offline printer on port 3 is therefore passed over on 6.1 but reported as
// USB003 on 10.0.
TEST(Flow, CheckUsbPortBeforeTheFirstTickSkipsOfflinePrintersOnlyBeforeWindows8) {
  struct Case {
    std::uint32_t major, minor;
    bool found;
  };
  for (const Case c : {Case{6, 1, false}, Case{10, 0, true}}) {
    Rig r;
    r.m.SetVersion(c.major, c.minor);
    r.m.AddUsbPrinter({"vid_0416", "pid_5011", "6&1", 3, false, kSpintActive});
    r.Open();
    r.window->Click(*r.dialog, IDC_CHECK_USB);
    ASSERT_EQ(r.m.MessageBoxes().size(), 1u);
    EXPECT_EQ(r.m.MessageBoxes()[0].text,
              c.found ? "Your USB printer's Port is :\r\n\tUSB003 ;\r\n"
                      : "Have not found a USB printer device !");
  }
}

// ------------------------------------------------------ serial-port driver

TEST_F(FlowTest, SerialDriverBranchLaunchesTheInstallerAndReenablesAfterFiveSeconds) {
  m.SetNativeArchitecture(kArchAmd64);
  // The key exists but holds no values, so the machine starts without a COM port.
  m.CreateRegistryKey("HARDWARE\\DEVICEMAP\\SERIALCOMM");
  AddPackage();
  Open();
  // Only a template that shows the driver-kind buttons leads here.
  for (int id : {IDC_GROUP_KIND, IDC_KIND_SERIAL, IDC_KIND_PRINTER})
    window->controls.at(id).visible = true;
  // Click throws on an invisible control, and the template hides all three driver-kind controls;
  // hence the loop above.
  window->Click(*dialog, IDC_KIND_SERIAL);
  // Walks the numeric range, so the ids from the first model button to the default-printer box
  // must stay consecutive: Enabled throws for an id that is not laid out.
  for (int id = IDC_MODEL_RIZ58; id <= IDC_SET_DEFAULT; ++id)
    EXPECT_FALSE(window->Enabled(id)) << id;

  window->Click(*dialog, IDC_INSTALL);
  // The model group is disabled but REV-80C is still checked in it, so the name is picked up even
  // on the serial branch.
  EXPECT_EQ(dialog->m_selectedPrinter, "REV-80C");
  ASSERT_EQ(m.ShellExecutes().size(), 1u);
  EXPECT_EQ(m.ShellExecutes()[0].file, "C:\\Setup\\Windows x64\\DPInst64.exe");
  EXPECT_FALSE(window->Enabled(IDC_INSTALL));
  EXPECT_TRUE(window->Enabled(IDC_EXIT));
  // Timer 1 gives the controls back after five seconds; timer 2 polls twice a second for what the
  // launched installer does.
  EXPECT_EQ(m.TimerPeriod(window->window, 1), 5000u);
  EXPECT_EQ(m.TimerPeriod(window->window, 2), 500u);
  // This branch leaves the printer engine alone: no driver is registered, and the dialog stays
  // open.
  EXPECT_TRUE(m.Drivers().empty());
  EXPECT_FALSE(dialog->Ended());

  m.RunFor(5000);
  for (int id : {IDC_INSTALL, IDC_EXIT, IDC_CHECK_USB, IDC_MODEL_RIZ58, IDC_SET_DEFAULT})
    EXPECT_TRUE(window->Enabled(id)) << id;
  EXPECT_FALSE(m.IsTimerRunning(window->window, 1));

  window->Click(*dialog, IDC_KIND_PRINTER);
  EXPECT_TRUE(window->Enabled(IDC_MODEL_VUR76C));
}

TEST_F(FlowTest, SerialDriverWatcherNamesTheNewComPort) {
  m.CreateRegistryKey("HARDWARE\\DEVICEMAP\\SERIALCOMM");
  // COM1 is present before the launch, so the final message must name COM7 alone.
  m.SetRegistryString("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Serial0", "COM1");
  const std::string device = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002";
  // Runs when the dialog launches the installer. Its window appears at once; the port, the
  // device's PortName and a second window follow 1200 ms later, so the watcher polls a few times
  // before there is a result.
  m.OnShellExecute([&](const ShellExecuteRecord&) {
    const Window installer = m.AddWindow("#32770", "Portwick V2.1");
    // installer is captured by value because that local is gone when the callback runs; device may
    // be a reference, as it lives until the test ends.
    m.At(m.Now() + 1200, [&, installer] {
      m.SetRegistryString("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\USBSER000", "COM7");
      m.SetRegistryString(device + "\\5&1\\Device Parameters", "PortName", "COM7");
      m.AddWindow("#32770", "DPInst", installer);
    });
  });
  Open();
  window->controls.at(IDC_KIND_SERIAL).visible = true;
  window->Click(*dialog, IDC_KIND_SERIAL);
  window->Click(*dialog, IDC_INSTALL);
  // No architecture was set, so the machine's default leads to the 32-bit folder and DPInst32.exe.
  EXPECT_EQ(m.ShellExecutes()[0].file, "C:\\Setup\\Windows NT x86\\DPInst32.exe");
  m.RunFor(3000);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"The created COM port is:COM7;"}));
  // The watcher stops once it has reported; otherwise the port could be announced again at the
  // next poll.
  EXPECT_FALSE(m.IsTimerRunning(window->window, 2));
}

// ---------------------------------------------------------- hidden message

TEST_F(FlowTest, FiveDoubleClicksOnTheOsTextShowTheHiddenMessage) {
  Open();
  // Each DoubleClick delivers two notifications, a click and a double click. Four rounds make
  // eight commands and still no message, so plain clicks do not count towards the five.
  for (int i = 0; i < 4; ++i) window->DoubleClick(*dialog, IDC_OS_TEXT);
  EXPECT_TRUE(m.MessageBoxes().empty());
  window->DoubleClick(*dialog, IDC_OS_TEXT);
  ASSERT_EQ(m.MessageBoxes().size(), 1u);
  const std::string text = m.MessageBoxes()[0].text;
  EXPECT_EQ(text.size(), 52u);
  EXPECT_EQ(text, "Thank you for setting us up. Happy printing, friend!");
  for (int i = 0; i < 4; ++i) window->DoubleClick(*dialog, IDC_OS_TEXT);
  EXPECT_EQ(m.MessageBoxes().size(), 1u);  // counting starts again
  window->DoubleClick(*dialog, IDC_OS_TEXT);
  EXPECT_EQ(m.MessageBoxes().size(), 2u);
  EXPECT_FALSE(dialog->Ended());
}

}  // namespace
}  // namespace quorrel
