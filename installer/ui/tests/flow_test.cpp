// The installation flow end to end: the portable dialogs driven as a user
// would drive them, against the engine on an in-memory Windows machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_dialog.h"
#include "quorrel/serial_driver.h"
#include "quorrel/usb_ports.h"

namespace quorrel {
namespace {

// The complete set for an installation. Taking out a single file such as UNIDRV.HLP is enough to
// make the copy step fail.
const std::vector<std::string> kAllPackageFiles = {
    "P58.DLL",    "P58.GPD",      "P58C.GPD",   "P80.DLL",    "P80.GPD",
    "P80C.GPD",   "P76.DLL",      "P76.GPD",    "P76C.GPD",   "P90.DLL",
    "P90.GPD",    "UNIDRV.DLL",   "UNIDRVUI.DLL", "UNIDRV.HLP", "TTFSUB.GPD",
    "STDNAMES.GPD"};

// The order matters: the visibility test collects ids in this sequence and compares them with
// ordered lists.
const int kModelButtons[] = {IDC_MODEL_RIZ58, IDC_MODEL_RIZ58C, IDC_MODEL_REV80,
                             IDC_MODEL_REV80C, IDC_MODEL_DUV90, IDC_MODEL_VUR76,
                             IDC_MODEL_VUR76C};

// One machine with the program's dialogs on it.
struct Rig {
  // These globals outlive a dialog, so a flag set by a tick in one test would change detection in
  // the next. Clearing them here gives each Rig the state of a freshly started program.
  Rig() {
    g_lastUsbPortText.clear();
    g_skipLinkedCheck = false;
    g_reportLanguage = 0;
    g_installerWindowSeen = false;
    g_installerPollCount = 0;
  }

  // The default is the 32-bit folder, which is also the one that decides which model buttons are
  // shown.
  void AddPackage(const char* folder = "Windows NT x86") {
    m.AddPackageFiles(folder, kAllPackageFiles);
  }

  // Opens the installation dialog on its own.
  ConfingDialog& Open() {
    dialog = std::make_unique<ConfingDialog>(m);
    window = std::make_unique<FakeDialog>(m, "安装配置");
    // Layout and timer handler come before OnInitDialog, which changes controls by id and starts
    // the label timer.
    window->LayOutConfigTemplate();
    // The handler keeps a plain pointer, so the dialog must stay alive for as long as the machine
    // delivers timers to this window.
    ConfingDialog* d = dialog.get();
    m.SetTimerHandler(window->window, [d](unsigned id) { d->OnTimer(id); });
    EXPECT_TRUE(dialog->OnInitDialog(*window));
    return *dialog;
  }

  // Runs the whole program: the main dialog, which runs the installation
  // dialog with `actions` as what the user does in it.
  void RunProgram(std::function<void(ConfingDialog&, FakeDialog&)> actions) {
    // The installation dialog runs inside the main dialog's OnInitDialog, so the user's actions
    // are over when this returns. What may still be pending are timers, which tests advance with
    // RunFor.
    main = std::make_unique<CHaldenPrinterDriverSetupDlg>(m);
    mainWindow = std::make_unique<FakeDialog>(m, "");
    mainWindow->LayOutMainTemplate();
    // Not laid out here: RunConfigDialog does that, and it also connects the timers of this
    // window.
    window = std::make_unique<FakeDialog>(m, "安装配置");
    mainWindow->configWindow = window.get();
    mainWindow->userActions = std::move(actions);
    CHaldenPrinterDriverSetupDlg* d = main.get();
    m.SetTimerHandler(mainWindow->window, [d](unsigned id) { d->OnTimer(id); });
    EXPECT_TRUE(main->OnInitDialog(*mainWindow));
  }

  // Answers every Yes/No question with `answer`, OK boxes with OK.
  void AnswerQuestions(int answer) {
    // answer is captured by value because the handler is called long after this method has
    // returned.
    m.OnMessageBox([answer](const MessageBoxRecord& box) {
      return box.type == kMbYesNo ? answer : kIdOk;
    });
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : m.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  // Compares whole lines, so looking for "Windows 10" does not match a written "Windows 10,1".
  bool DebugLineWritten(const std::string& line) const {
    for (const auto& l : m.DebugOutput())
      if (l == line) return true;
    return false;
  }

  // Declared first and so destroyed last: the fake windows below hold a reference to this machine.
  MemoryMachine m;
  std::unique_ptr<CHaldenPrinterDriverSetupDlg> main;
  std::unique_ptr<FakeDialog> mainWindow;
  std::unique_ptr<ConfingDialog> dialog;
  std::unique_ptr<FakeDialog> window;
};

// GoogleTest builds a new fixture object for each test, so the Rig constructor runs and clears the
// globals before every TEST_F body.
class FlowTest : public ::testing::Test, protected Rig {};

// ---------------------------------------------------------------- start-up

TEST_F(FlowTest, EnglishUserInterfaceGetsTheEnglishCaptionsOneByOne) {
  AddPackage();
  Open();
  // The ids in the order their captions are written, with 1022 first and again last because its
  // text is set twice.
  const std::vector<int> order = {1022, 1023, 1009, 1010, 1024, 1018, 1019,
                                  1020, 1027, 1030, 1033, 1035, 1022};
  std::vector<int> captions;
  // Leaves out the two controls whose texts depend on the detected system and the attached
  // printers.
  for (int id : window->textsSet)
    if (id != IDC_OS_TEXT && id != IDC_USB_PORT) captions.push_back(id);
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

// The title and captions checked here are those of the window and its template, so the test shows
// that initialisation does not overwrite them. Only the OS text is generated, with the machine's
// default Windows 10 x86.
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

// Only the PRC language id keeps the Chinese captions. 0x0404, the Windows id for Chinese as used
// in Taiwan, takes the English ones like any language without its own texts here.
TEST_F(FlowTest, TraditionalChineseUserInterfaceGetsEnglish) {
  m.SetUiLanguage(0x0404);
  Open();
  EXPECT_EQ(window->caption, "Install Configuration");
  EXPECT_EQ(window->Text(IDC_INSTALL), "Install Now");
}

TEST_F(FlowTest, InitialisationSetsUpControlsFontsAndTheLabelTimer) {
  AddPackage();
  Open();
  EXPECT_EQ(window->CheckedInGroup(IDC_MODEL_RIZ58), IDC_MODEL_REV80C);
  EXPECT_EQ(window->CheckedInGroup(IDC_KIND_SERIAL), IDC_KIND_PRINTER);
  EXPECT_EQ(window->CheckedInGroup(IDC_IF_USB), IDC_IF_USB);
  EXPECT_FALSE(window->Checked(IDC_SET_DEFAULT));
  // The style that makes a static control report clicks; DoubleClick on the fake window does
  // nothing without it.
  EXPECT_TRUE(window->controls.at(IDC_OS_TEXT).notify);
  for (int id : {IDC_REMARK, IDC_USB_PORT}) {
    const FakeControl& c = window->controls.at(id);
    // Stops here if no font was set, since the fields below would then be mere defaults.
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
  // The set flags say which colours apply, so a control that keeps its normal look must have all
  // of them clear.
  EXPECT_TRUE(red.setText);
  EXPECT_EQ(red.text, Rgb(180, 40, 40));
  const ControlColours plain = dialog->OnCtlColor(IDC_OS_TEXT);
  EXPECT_FALSE(plain.setText || plain.setBackground || plain.bannerBrush);
}

// Version and architecture are given to the machine; the button and the text are what the opened
// dialog must show.
struct DetectionCase {
  std::uint32_t major, minor;
  std::uint16_t arch;
  int preselectedButton;
  const char* osText;
};

TEST(Flow, DetectedSystemPreselectsTheOsAndNamesItInTheText) {
  // A version without a button of its own falls back to the Windows 10 button while the text keeps
  // the detected name: 5.0 checks Windows 10 but reads "Windows 2000". 6.3 uses the Windows 8
  // button and is still named 8.1.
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
    // Each row needs its own machine, configured before Open because the dialog detects the system
    // while initialising.
    Rig r;
    r.m.SetVersion(c.major, c.minor);
    r.m.SetNativeArchitecture(c.arch);
    r.Open();
    EXPECT_EQ(r.window->CheckedInGroup(IDC_OS_WIN10), c.preselectedButton)
        << c.major << "." << c.minor;
    EXPECT_EQ(r.window->Text(IDC_OS_TEXT), c.osText);
  }
}

// The machine is x64 and has both folders, yet the driver must be registered for "Windows NT x86":
// with the version query failing, the architecture stays empty and the 32-bit path is used.
TEST_F(FlowTest, FailedDetectionGivesEmptyTextsAndInstallsOnThe32BitPath) {
  m.SetVersionQueryFails(true);
  m.SetNativeArchitecture(kArchAmd64);
  AddPackage("Windows NT x86");
  AddPackage("Windows x64");
  Open();
  EXPECT_EQ(dialog->m_architecture, "");
  EXPECT_EQ(dialog->m_osName, "");
  // Name and architecture are both empty, so the separators around them meet and leave three
  // spaces in a row, then two in the second line.
  EXPECT_EQ(window->Text(IDC_OS_TEXT), "You are using   OS.\nPlease select  to install.");
  EXPECT_EQ(window->CheckedInGroup(IDC_OS_WIN10), IDC_OS_WIN10);

  window->Click(*dialog, IDC_INSTALL);
  ASSERT_EQ(m.Drivers().size(), 1u);
  EXPECT_EQ(m.Drivers()[0].environment, "Windows NT x86");
  EXPECT_TRUE(dialog->Ended());
}

// files fills the 32-bit folder; shown holds the ids of the model buttons that must then be
// visible.
struct PackageCase {
  std::vector<std::string> files;
  std::vector<int> shown;
};

TEST(Flow, ModelButtonsFollowThePluginsOfThe32BitFolder) {
  // Each plugin brings up a fixed set: P58.DLL four buttons, P80.DLL two, together six. With no
  // plugin none is shown, and 1015 stays hidden in every row.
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
    std::vector<int> shown;
    for (int id : kModelButtons)
      if (r.window->Visible(id)) shown.push_back(id);
    EXPECT_EQ(shown, c.shown) << c.files.size();
    // The default model stays chosen, shown or not.
    EXPECT_EQ(r.window->CheckedInGroup(IDC_MODEL_RIZ58), IDC_MODEL_REV80C);
  }
}

// ------------------------------------------------------------ installation

TEST_F(FlowTest, MissingDriverFilesHideEveryModelYetInstallFailsWithTheCopyMessage) {
  RunProgram([](ConfingDialog& d, FakeDialog& w) {
    // No package was added, so no plugin is found and all model buttons are hidden. Install
    // remains clickable and works with the default model, which is still checked.
    for (int id : kModelButtons) EXPECT_FALSE(w.Visible(id));
    w.Click(d, IDC_INSTALL);
  });
  // The copy step reports first and the installation as a whole second, so one failure gives
  // exactly two boxes in this order.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Malfunction !", "Install Failed ! "}));
  EXPECT_TRUE(m.Drivers().empty());
  EXPECT_TRUE(m.Printers().empty());
  EXPECT_EQ(window->endResult, kIdCancel);
  EXPECT_EQ(mainWindow->endResult, kIdCancel);  // the program ends
  EXPECT_TRUE(m.ShellExecutes().empty());
}

// The printer sits on port 12, which must become USB012 with three digits. Being attached and
// chosen, it also makes the closing question offer a test page instead of the printer's
// configuration.
TEST_F(FlowTest, InstallOnUsbPrinterOffersAndPrintsTheTestPage) {
  AddPackage();
  m.AddUsbPrinter({"vid_0416", "pid_5011", "6&1", 12, true, kSpintActive});
  std::vector<bool> enabledDuringQuestion;
  // The handler is installed before RunProgram creates the window. That works because window is a
  // member read only when a box opens.
  m.OnMessageBox([&](const MessageBoxRecord& box) {
    for (int id = IDC_MODEL_RIZ58; id <= IDC_EXIT; ++id)
      enabledDuringQuestion.push_back(window->Enabled(id));
    enabledDuringQuestion.push_back(window->Enabled(IDC_CHECK_USB));
    return box.type == kMbYesNo ? kIdYes : kIdOk;
  });
  RunProgram([](ConfingDialog& d, FakeDialog& w) {
    w.Click(d, IDC_MODEL_RIZ58);
    w.Click(d, IDC_SET_DEFAULT);
    w.Click(d, IDC_INSTALL);
  });
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Succeed !\nDo you want to printing test page?"}));
  // Ten ids from the first model button to Exit plus the USB check make eleven entries. The size
  // also proves that exactly one box was shown, as a second would have added eleven more.
  EXPECT_EQ(enabledDuringQuestion, std::vector<bool>(11, false));
  const PrinterRecord* printer = m.FindPrinter("RIZ-58");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->portName, "USB012");
  EXPECT_EQ(m.DefaultPrinter(), "RIZ-58");
  ASSERT_EQ(m.PrintedDocuments().size(), 1u);
  EXPECT_EQ(m.PrintedDocuments()[0].printer, "RIZ-58");
  bool logoDrawn = false;  // the dialog's bitmap 141 goes onto the page
  // The handle must be nonzero as well, or a call with no bitmap selected would match a logo that
  // was not loaded.
  for (const GdiCall& call : m.GdiCalls())
    logoDrawn |= call.op == "BitBlt" && call.selected == window->logo && window->logo != 0;
  EXPECT_TRUE(logoDrawn);
  bool slept511 = false;
  // Only needs one recorded wait of exactly 511 ms; other waits are allowed.
  for (auto ms : m.Sleeps()) slept511 |= ms == 511;
  EXPECT_TRUE(slept511);
  EXPECT_EQ(window->endResult, kIdCancel);
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

// The printer is still installed on the USB port; the answer No affects the printed page alone.
TEST_F(FlowTest, DecliningTheTestPagePrintsNothing) {
  AddPackage();
  m.AddUsbPrinter({});
  AnswerQuestions(kIdNo);
  RunProgram([](ConfingDialog& d, FakeDialog& w) { w.Click(d, IDC_INSTALL); });
  ASSERT_NE(m.FindPrinter("REV-80C"), nullptr);
  EXPECT_EQ(m.FindPrinter("REV-80C")->portName, "USB001");
  EXPECT_TRUE(m.PrintedDocuments().empty());
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

TEST_F(FlowTest, OtherInterfaceInstallsOnLpt1ThenOffersTheProperties) {
  AddPackage();
  m.AddUsbPrinter({});  // attached, but not chosen
  // Takes the plain name in advance, so the new printer has to become "REV-80C (copy 1)" and all
  // later steps must use that name.
  m.AddPrinter("REV-80C");
  AnswerQuestions(kIdYes);
  RunProgram([](ConfingDialog& d, FakeDialog& w) {
    w.Click(d, IDC_IF_OTHER);
    w.Click(d, IDC_INSTALL);
  });
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{"Succeed !\nDo you want to configure printer now?"}));
  const PrinterRecord* printer = m.FindPrinter("REV-80C (copy 1)");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->portName, "LPT1:");
  // Yes to the configuration question ends the dialog with OK, which tells the main dialog to open
  // the properties. The test page branch ends with Cancel even after Yes.
  EXPECT_EQ(window->endResult, kIdOk);
  EXPECT_EQ(main->m_config.m_selectedPrinter, "REV-80C (copy 1)");

  // The main dialog opens the new printer's properties and ends 5 s later.
  ASSERT_EQ(m.ShellExecutes().size(), 1u);
  EXPECT_EQ(m.ShellExecutes()[0].file, "rundll32.exe");
  EXPECT_EQ(m.ShellExecutes()[0].parameters,
            "printui.dll,PrintUIEntry /p /n \"REV-80C (copy 1)\"");
  // The main dialog only minimises at first and ends when its timer fires, so a count of zero here
  // and a result after 5000 ms are both needed.
  EXPECT_EQ(mainWindow->endCount, 0);
  EXPECT_TRUE(mainWindow->minimized);
  m.RunFor(5000);
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

// USB is chosen by default, but with no printer attached the port becomes LPT1:. The question
// asked is then the one about configuration, and No closes both dialogs with Cancel.
TEST_F(FlowTest, NoUsbPrinterFallsBackToLpt1AndNoEndsTheProgram) {
  AddPackage();
  AnswerQuestions(kIdNo);
  RunProgram([](ConfingDialog& d, FakeDialog& w) { w.Click(d, IDC_INSTALL); });
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{"Succeed !\nDo you want to configure printer now?"}));
  ASSERT_NE(m.FindPrinter("REV-80C"), nullptr);
  EXPECT_EQ(m.FindPrinter("REV-80C")->portName, "LPT1:");
  EXPECT_EQ(window->endResult, kIdCancel);
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
  EXPECT_TRUE(m.ShellExecutes().empty());
}

TEST_F(FlowTest, FailedDriverRegistrationReportsTwiceMoreAndEnds) {
  m.SetUiLanguage(kLangChinesePrc);
  AddPackage();
  m.SetAddPrinterDriverError(kErrorAccessDenied);
  RunProgram([](ConfingDialog& d, FakeDialog& w) { w.Click(d, IDC_INSTALL); });
  const auto texts = BoxTexts();
  // Guards the index below: with fewer than two texts, size() - 2 would wrap round to a huge
  // unsigned value.
  ASSERT_GE(texts.size(), 2u);
  // Only the last two boxes are fixed, so earlier messages about the failed registration may come
  // and go without breaking the test.
  EXPECT_EQ(texts[texts.size() - 2], "安装打印机驱动过程发生错误！");
  EXPECT_EQ(texts.back(), "安装失败！");
  EXPECT_TRUE(m.Printers().empty());
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

TEST_F(FlowTest, NoModelChosenAsksForOneAndKeepsTheDialogOpen) {
  AddPackage();
  Open();
  // Cleared directly on the controls, because clicking can move the choice within a radio group
  // but not remove it.
  for (int id : kModelButtons) window->controls.at(id).checked = false;
  window->Click(*dialog, IDC_INSTALL);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Please select a printer series !"}));
  EXPECT_FALSE(dialog->Ended());
  // Install must be usable again after the refusal, or the user could not pick a model and retry.
  EXPECT_TRUE(window->Enabled(IDC_INSTALL));
  EXPECT_TRUE(m.Drivers().empty());
}

// after is the dialog's m_osName once Install has been clicked, not the name found by detection.
struct NewerWindowsCase {
  std::uint32_t major, minor;
  const char* after;
};

TEST(Flow, Windows8AndLaterAreMarkedWhenInstalling) {
  // From 6.2 upwards ",1" is appended to the detected name, so 6.3 gives "Windows 8.1,1", while
  // 6.1 and 5.1 keep theirs unchanged.
  const NewerWindowsCase cases[] = {
      {10, 0, "Windows 10,1"}, {10, 1, "Windows 10.1,1"}, {6, 2, "Windows 8,1"},
      {6, 3, "Windows 8.1,1"}, {6, 1, "Windows 7"},       {5, 1, "Windows XP"},
  };
  for (const NewerWindowsCase& c : cases) {
    // No package is added: the installation cannot succeed, but the name must be marked all the
    // same, so the marking does not depend on the outcome.
    Rig r;
    r.m.SetVersion(c.major, c.minor);
    r.Open();
    r.window->Click(*r.dialog, IDC_INSTALL);
    EXPECT_EQ(r.dialog->m_osName, c.after);
    // The expected name decides whether a debug line is due: "Windows 8,1" contains ",1" and must
    // have been written, "Windows 7" does not and must be absent.
    EXPECT_EQ(r.DebugLineWritten(c.after), std::string(c.after).find(",1") != std::string::npos)
        << c.after;
  }
}

// --------------------------------------------------- Enter, Escape, close box

TEST_F(FlowTest, EnterEndsWithOkAndOpensThePropertiesOfAnEmptyName) {
  AddPackage();
  RunProgram([](ConfingDialog& d, FakeDialog& w) {
    w.Click(d, IDC_MODEL_RIZ58);
    // Sent as a bare command, since Enter ends the dialog without going through the Install
    // button.
    d.OnCommand(kIdOk, 0);  // Enter
  });
  EXPECT_EQ(window->endResult, kIdOk);
  // 0 is the position of RIZ-58 in its group, so the click before Enter reached the stored values.
  EXPECT_EQ(main->m_config.m_model, 0);  // the values were pulled
  EXPECT_TRUE(m.Drivers().empty());
  ASSERT_EQ(m.ShellExecutes().size(), 1u);
  // Nothing was installed, so no printer name was set and the quotes stay empty. OK alone is what
  // makes the main dialog open the properties.
  EXPECT_EQ(m.ShellExecutes()[0].parameters, "printui.dll,PrintUIEntry /p /n \"\"");
  EXPECT_EQ(mainWindow->endCount, 0);
}

TEST(Flow, EscapeCloseBoxAndExitEndTheProgramWithoutInstalling) {
  // The casts give the braced list a single element type, which the range loop needs to deduce.
  for (int command : {int(kIdCancel), int(IDC_EXIT)}) {
    Rig r;
    r.AddPackage();
    r.m.AddUsbPrinter({});
    r.RunProgram([command](ConfingDialog& d, FakeDialog& w) {
      if (command == IDC_EXIT)
        w.Click(d, IDC_EXIT);
      else
        d.OnCommand(command, 0);  // Escape, or the close box
    });
    EXPECT_EQ(r.window->endResult, kIdCancel);
    EXPECT_EQ(r.mainWindow->endResult, kIdCancel);
    EXPECT_TRUE(r.m.Drivers().empty());
    EXPECT_TRUE(r.m.Printers().empty());
    EXPECT_TRUE(r.m.MessageBoxes().empty());
    // The label timer must be gone too, or it would go on firing at a dialog that has ended.
    EXPECT_FALSE(r.m.IsTimerRunning(r.window->window, 6));
  }
}

// ---------------------------------------------------------------- USB ports

TEST_F(FlowTest, UsbLabelFollowsPluggingEveryHalfSecond) {
  AddPackage();
  // On 6.1 an offline printer is skipped until the first tick sets the flag, so finding USB001
  // later depends on the 500 ms already run.
  m.SetVersion(6, 1);
  Open();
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
  // Lets the label settle at USB00X first. Without this tick the next one would be a label change
  // and would wipe the clicks being tested.
  m.RunFor(500);
  window->Click(*dialog, IDC_MODEL_RIZ58);
  window->Click(*dialog, IDC_IF_OTHER);
  m.RunFor(500);  // same label: the clicks stay
  EXPECT_EQ(window->CheckedInGroup(IDC_MODEL_RIZ58), IDC_MODEL_RIZ58);
  // A default printer appears as USB001, which differs from USB00X and so triggers the refresh
  // from the stored values.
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
  // The button stays disabled after the message is closed; timer 3, not the box, brings it back.
  EXPECT_FALSE(window->Enabled(IDC_CHECK_USB));
  EXPECT_EQ(m.TimerPeriod(window->window, 3), 2000u);
  m.RunFor(1900);
  EXPECT_FALSE(window->Enabled(IDC_CHECK_USB));
  m.RunFor(100);
  EXPECT_TRUE(window->Enabled(IDC_CHECK_USB));
  EXPECT_FALSE(m.IsTimerRunning(window->window, 3));
  // Stopping timer 3 must leave the label timer running, as both belong to the same window.
  EXPECT_TRUE(m.IsTimerRunning(window->window, 6));
  EXPECT_FALSE(dialog->Ended());
}

TEST(Flow, CheckUsbPortBeforeTheFirstTickSkipsOfflinePrintersOnlyBeforeWindows8) {
  struct Case {
    std::uint32_t major, minor;
    bool found;
  };
  // The same offline printer is used in both rows, so only the Windows version can explain the
  // different result.
  for (const Case c : {Case{6, 1, false}, Case{10, 0, true}}) {
    Rig r;
    r.m.SetVersion(c.major, c.minor);
    r.m.AddUsbPrinter({"vid_0416", "pid_5011", "6&1", 3, false, kSpintActive});
    // No RunFor follows: a single tick would set the skip flag and make the 6.1 row find the
    // printer too.
    r.Open();
    r.window->Click(*r.dialog, IDC_CHECK_USB);
    ASSERT_EQ(r.m.MessageBoxes().size(), 1u);
    EXPECT_EQ(r.m.MessageBoxes()[0].text,
              c.found ? "Your USB printer's Port is :\r\n\tUSB003 ;\r\n"
                      : "Have not found a USB printer device !");
  }
}

// -------------------------------------------------- timers inside messages

TEST_F(FlowTest, WhatArrivesInsideAnInstallationsMessageBoxDoesNoHarm) {
  AddPackage();
  // One file less makes the copy step fail, which raises the "Malfunction !" box that the handler
  // waits for.
  m.RemoveFile("Windows NT x86\\UNIDRV.HLP");
  // Starts as true so that the later EXPECT_FALSE also proves that the handler's branch was
  // entered.
  bool checkUsbEnabledInside = true;
  m.OnMessageBox([&](const MessageBoxRecord& box) {
    if (box.text == "Malfunction !") {
      // The copy-failure box has no owner: its message loop runs the timers
      // and passes on Enter and Escape to the dialog.
      m.AddUsbPrinter({"vid_0416", "pid_5011", "6&9", 4, true, kSpintActive});
      // Long enough for the two-second timer of the USB check to expire inside the box, as well as
      // several label ticks. The expired timer must not enable the button while an installation is
      // under way.
      m.RunFor(2000);
      checkUsbEnabledInside = window->Enabled(IDC_CHECK_USB);
      // Enter and Escape arrive in the middle of the installation and must be ignored; if either
      // ended the dialog, endCount would not stay at 1.
      dialog->OnCommand(kIdOk, 0);
      dialog->OnCommand(kIdCancel, 0);
    }
    return kIdOk;
  });
  Open();
  window->Click(*dialog, IDC_IF_OTHER);
  // No printer is attached yet, so this click raises a box of its own; its text differs and the
  // handler just answers OK.
  window->Click(*dialog, IDC_CHECK_USB);  // its 2-second timer is running
  window->Click(*dialog, IDC_INSTALL);
  EXPECT_EQ(window->Text(IDC_USB_PORT), "USB004");  // the label went on
  EXPECT_FALSE(checkUsbEnabledInside);
  EXPECT_EQ(BoxTexts().back(), "Install Failed ! ");
  EXPECT_EQ(window->endResult, kIdCancel);
  EXPECT_EQ(window->endCount, 1);
  EXPECT_FALSE(m.IsTimerRunning(window->window, 6));
  m.RunFor(1000);  // an ended dialog ignores whatever still arrives
  EXPECT_EQ(window->endCount, 1);
}

// ------------------------------------------------------ serial-port driver

TEST_F(FlowTest, SerialDriverBranchLaunchesTheInstallerAndReenablesAfterFiveSeconds) {
  m.SetNativeArchitecture(kArchAmd64);
  // An existing but empty key: the watcher starts with no COM port to compare against.
  m.CreateRegistryKey("HARDWARE\\DEVICEMAP\\SERIALCOMM");
  AddPackage();
  Open();
  // Only a template that shows the driver-kind buttons leads here.
  for (int id : {IDC_GROUP_KIND, IDC_KIND_SERIAL, IDC_KIND_PRINTER})
    window->controls.at(id).visible = true;
  window->Click(*dialog, IDC_KIND_SERIAL);
  // Runs over consecutive ids, which must all be laid out, since Enabled throws for an unknown
  // one.
  for (int id = IDC_MODEL_RIZ58; id <= IDC_SET_DEFAULT; ++id)
    EXPECT_FALSE(window->Enabled(id)) << id;

  window->Click(*dialog, IDC_INSTALL);
  EXPECT_EQ(dialog->m_selectedPrinter, "REV-80C");
  ASSERT_EQ(m.ShellExecutes().size(), 1u);
  EXPECT_EQ(m.ShellExecutes()[0].file, "C:\\Setup\\Windows x64\\DPInst64.exe");
  EXPECT_FALSE(window->Enabled(IDC_INSTALL));
  EXPECT_TRUE(window->Enabled(IDC_EXIT));
  // Two timers start with the launch: 1 re-enables the controls once after five seconds, and 2
  // looks for the installer every half second.
  EXPECT_EQ(m.TimerPeriod(window->window, 1), 5000u);
  EXPECT_EQ(m.TimerPeriod(window->window, 2), 500u);
  EXPECT_TRUE(m.Drivers().empty());
  EXPECT_FALSE(dialog->Ended());

  m.RunFor(5000);
  for (int id : {IDC_INSTALL, IDC_EXIT, IDC_CHECK_USB, IDC_MODEL_RIZ58, IDC_SET_DEFAULT})
    EXPECT_TRUE(window->Enabled(id)) << id;
  // Timer 1 is stopped after firing, so the controls are given back a single time.
  EXPECT_FALSE(m.IsTimerRunning(window->window, 1));

  window->Click(*dialog, IDC_KIND_PRINTER);
  EXPECT_TRUE(window->Enabled(IDC_MODEL_VUR76C));
}

TEST_F(FlowTest, SerialDriverWatcherNamesTheNewComPort) {
  m.CreateRegistryKey("HARDWARE\\DEVICEMAP\\SERIALCOMM");
  // Present from the start, so COM1 must not appear in the message about the created port.
  m.SetRegistryString("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Serial0", "COM1");
  const std::string device = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002";
  // Called at the moment of the launch, so the installer window exists before the first poll,
  // while the new port and the inner window appear only 1200 ms later.
  m.OnShellExecute([&](const ShellExecuteRecord&) {
    const Window installer = m.AddWindow("#32770", "Portwick V2.1");
    // The window handle is copied, as the enclosing callback has returned by the time this runs.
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
  EXPECT_EQ(m.ShellExecutes()[0].file, "C:\\Setup\\Windows NT x86\\DPInst32.exe");
  // Covers the 1200 ms delay and several 500 ms polls after it, so the watcher can both see the
  // result and stop itself.
  m.RunFor(3000);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"The created COM port is:COM7;"}));
  EXPECT_FALSE(m.IsTimerRunning(window->window, 2));
}

// ---------------------------------------------------------- hidden message

TEST_F(FlowTest, FiveDoubleClicksOnTheOsTextShowTheHiddenMessage) {
  Open();
  // One short of the limit: the fifth double click below must be the one that opens the box.
  for (int i = 0; i < 4; ++i) window->DoubleClick(*dialog, IDC_OS_TEXT);
  EXPECT_TRUE(m.MessageBoxes().empty());
  window->DoubleClick(*dialog, IDC_OS_TEXT);
  ASSERT_EQ(m.MessageBoxes().size(), 1u);
  const std::string text = m.MessageBoxes()[0].text;
  EXPECT_EQ(text.size(), 52u);
  EXPECT_EQ(text, "Thank you for setting us up. Happy printing, friend!");
  // Four more must not be enough, which shows that the count went back to zero and that the
  // message does not open on each further double click.
  for (int i = 0; i < 4; ++i) window->DoubleClick(*dialog, IDC_OS_TEXT);
  EXPECT_EQ(m.MessageBoxes().size(), 1u);  // counting starts again
  window->DoubleClick(*dialog, IDC_OS_TEXT);
  EXPECT_EQ(m.MessageBoxes().size(), 2u);
  EXPECT_FALSE(dialog->Ended());
}

// ------------------------------------------------------------- main dialog

TEST_F(FlowTest, MainDialogSetsUpBannerMenuAndIconsThenMinimises) {
  // The installation dialog must be ended by the actions, since RunConfigDialog throws otherwise;
  // Cancel is the shortest way to get the main dialog's set-up done.
  RunProgram([](ConfingDialog& d, FakeDialog&) { d.OnCommand(kIdCancel, 0); });
  const FakeControl& banner = mainWindow->controls.at(IDC_BANNER);
  ASSERT_TRUE(banner.hasFont);
  EXPECT_EQ(banner.font.height, 50);
  EXPECT_EQ(banner.font.weight, 700);
  EXPECT_TRUE(banner.font.italic);
  EXPECT_TRUE(banner.font.underline);
  EXPECT_EQ(banner.font.face, "微软雅黑");
  ASSERT_EQ(mainWindow->systemMenu.size(), 1u);
  EXPECT_EQ(mainWindow->systemMenu[0].first, 16u);
  EXPECT_EQ(mainWindow->systemMenu[0].second, "关于 Quorrel(&A)...");
  EXPECT_EQ(mainWindow->icon, IDR_MAINFRAME);
  EXPECT_TRUE(mainWindow->minimized);

  // True means the command was handled. 16 is the id of the menu item added above, so the item and
  // its handler must keep the same number.
  EXPECT_TRUE(main->OnSysCommand(16));
  EXPECT_EQ(mainWindow->aboutBoxes, 1);
  EXPECT_FALSE(main->OnSysCommand(0xF060));  // SC_CLOSE: default handling

  const ControlColours banner_colours = main->OnCtlColor(IDC_BANNER);
  EXPECT_EQ(banner_colours.background, Rgb(0, 100, 160));
  EXPECT_EQ(banner_colours.text, Rgb(0, 20, 140));
  EXPECT_TRUE(banner_colours.bannerBrush);
  // Id 0 matches no control and gets the brush without a text colour, unlike the banner, which
  // gets both.
  const ControlColours dialog_colours = main->OnCtlColor(0);
  EXPECT_TRUE(dialog_colours.bannerBrush);
  EXPECT_FALSE(dialog_colours.setText);
  EXPECT_EQ(main->m_bannerBrush, Rgb(0, 100, 160));
}

}  // namespace
}  // namespace quorrel
