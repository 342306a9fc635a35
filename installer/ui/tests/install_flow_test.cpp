// The installation dialog's way out: installing a model (with the test page
// and the printer properties after it), and ending with Enter, Escape, the
// close box or Exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_rig.h"

namespace quorrel {
namespace {

// ------------------------------------------------------------ installation

TEST_F(FlowTest, MissingDriverFilesHideEveryModelYetInstallFailsWithTheCopyMessage) {
  // With no AddPackage call beforehand, no model button shows, yet the click on Install is still
  // taken and runs into the copy failure.
  RunProgram([](ConfingDialog& d, FakeDialog& w) {
    for (int id : kModelButtons) EXPECT_FALSE(w.Visible(id));
    w.Click(d, IDC_INSTALL);
  });
  // Both boxes must come in this order, the cause first and then the overall result. The
  // comparison is exact, so the trailing space in the second text counts.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Malfunction !", "Install Failed ! "}));
  EXPECT_TRUE(m.Drivers().empty());
  EXPECT_TRUE(m.Printers().empty());
  EXPECT_EQ(window->endResult, kIdCancel);
  EXPECT_EQ(mainWindow->endResult, kIdCancel);  // the program ends
  EXPECT_TRUE(m.ShellExecutes().empty());
}

TEST_F(FlowTest, InstallOnUsbPrinterOffersAndPrintsTheTestPage) {
  AddPackage();
  m.AddUsbPrinter({"vid_0416", "pid_5011", "6&1", 12, true, kSpintActive});
  std::vector<bool> enabledDuringQuestion;
  // The handler is registered before the dialog opens but reads window only when a box appears, by
  // which time the dialog exists.
  m.OnMessageBox([&](const MessageBoxRecord& box) {
    // Walks the ids numerically, so it relies on the controls from IDC_MODEL_RIZ58 to IDC_EXIT
    // being numbered without gaps.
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
  // Ten ids from the range plus IDC_CHECK_USB make 11 entries, all disabled while the question is
  // up. A second box would add another 11 and fail the comparison.
  EXPECT_EQ(enabledDuringQuestion, std::vector<bool>(11, false));
  const PrinterRecord* printer = m.FindPrinter("RIZ-58");
  ASSERT_NE(printer, nullptr);
  // The port number is padded to three digits: 12 in the USB record becomes USB012.
  EXPECT_EQ(printer->portName, "USB012");
  EXPECT_EQ(m.DefaultPrinter(), "RIZ-58");
  ASSERT_EQ(m.PrintedDocuments().size(), 1u);
  EXPECT_EQ(m.PrintedDocuments()[0].printer, "RIZ-58");
  bool logoDrawn = false;  // the dialog's bitmap 141 goes onto the page
  // The test for a nonzero logo keeps a blit with nothing selected from matching a bitmap that was
  // never loaded.
  for (const GdiCall& call : m.GdiCalls())
    logoDrawn |= call.op == "BitBlt" && call.selected == window->logo && window->logo != 0;
  EXPECT_TRUE(logoDrawn);
  // Other sleeps may be recorded too; one of exactly 511 ms has to be among them.
  bool slept511 = false;
  for (auto ms : m.Sleeps()) slept511 |= ms == 511;
  EXPECT_TRUE(slept511);
  EXPECT_EQ(window->endResult, kIdCancel);
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

TEST_F(FlowTest, DefaultPrinterThatCannotBeSetIsShownBeforeTheSuccess) {
  AddPackage();
  m.AddUsbPrinter({"vid_0416", "pid_5011", "6&1", 12, true, kSpintActive});
  // Only the default-printer call fails. The installation must carry on, and the error's system
  // text must end up in the first box.
  m.SetDefaultPrinterError(kErrorAccessDenied);
  AnswerQuestions(kIdNo);
  RunProgram([](ConfingDialog& d, FakeDialog& w) {
    w.Click(d, IDC_MODEL_RIZ58);
    w.Click(d, IDC_SET_DEFAULT);
    w.Click(d, IDC_INSTALL);
  });
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            "Could not make RIZ-58 the default printer:\nAccess is denied.",
                            "Succeed !\nDo you want to printing test page?"}));
  // The printer stays installed although it could not be made the default, and the machine is left
  // with no default at all.
  EXPECT_NE(m.FindPrinter("RIZ-58"), nullptr);
  EXPECT_EQ(m.DefaultPrinter(), "");
}

TEST_F(FlowTest, DecliningTheTestPagePrintsNothing) {
  AddPackage();
  m.AddUsbPrinter({});
  AnswerQuestions(kIdNo);
  // No model is clicked, so this installs the one selected when the dialog opens, REV-80C.
  RunProgram([](ConfingDialog& d, FakeDialog& w) { w.Click(d, IDC_INSTALL); });
  ASSERT_NE(m.FindPrinter("REV-80C"), nullptr);
  EXPECT_EQ(m.FindPrinter("REV-80C")->portName, "USB001");
  EXPECT_TRUE(m.PrintedDocuments().empty());
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

TEST_F(FlowTest, OtherInterfaceInstallsOnLpt1ThenOffersTheProperties) {
  AddPackage();
  m.AddUsbPrinter({});  // attached, but not chosen
  // Takes the plain name in advance, so the new printer has to be called "REV-80C (copy 1)".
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
  // Yes to the configure question ends the dialog with OK, which makes the main dialog go on to
  // the properties; No ends it with Cancel and closes the program.
  EXPECT_EQ(window->endResult, kIdOk);
  EXPECT_EQ(main->m_config.m_selectedPrinter, "REV-80C (copy 1)");

  // The main dialog opens the new printer's properties and ends 5 s later.
  ASSERT_EQ(m.ShellExecutes().size(), 1u);
  EXPECT_EQ(m.ShellExecutes()[0].file, "rundll32.exe");
  EXPECT_EQ(m.ShellExecutes()[0].parameters,
            "printui.dll,PrintUIEntry /p /n \"REV-80C (copy 1)\"");
  // The end must wait for the timer: at this point the main dialog is only minimised, and it
  // closes once the simulated clock has moved on by 5000 ms.
  EXPECT_EQ(mainWindow->endCount, 0);
  EXPECT_TRUE(mainWindow->minimized);
  m.RunFor(5000);
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

// Without a USB printer the default choice ends up on the same port and with the same question as
// the other interface.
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
  // Earlier boxes are allowed, so only the last two are compared. The size check must come first,
  // since size() - 2 would wrap around on a shorter list.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "安装打印机驱动过程发生错误！");
  EXPECT_EQ(texts.back(), "安装失败！");
  EXPECT_TRUE(m.Printers().empty());
  EXPECT_EQ(mainWindow->endResult, kIdCancel);
}

TEST_F(FlowTest, NoModelChosenAsksForOneAndKeepsTheDialogOpen) {
  AddPackage();
  Open();
  // One model starts out selected, so the state with none chosen is forced directly in the fake
  // controls.
  for (int id : kModelButtons) window->controls.at(id).checked = false;
  window->Click(*dialog, IDC_INSTALL);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Please select a printer series !"}));
  EXPECT_FALSE(dialog->Ended());
  EXPECT_TRUE(window->Enabled(IDC_INSTALL));
  EXPECT_TRUE(m.Drivers().empty());
}

struct NewerWindowsCase {
  std::uint32_t major, minor;
  const char* after;
};

TEST(Flow, Windows8AndLaterAreMarkedWhenInstalling) {
  const NewerWindowsCase cases[] = {
      {10, 0, "Windows 10,1"}, {10, 1, "Windows 10.1,1"}, {6, 2, "Windows 8,1"},
      {6, 3, "Windows 8.1,1"}, {6, 1, "Windows 7"},       {5, 1, "Windows XP"},
  };
  for (const NewerWindowsCase& c : cases) {
    // A fresh rig for each case keeps debug lines of an earlier version from satisfying the check.
    // No package is added, so the mark does not depend on a successful installation.
    Rig r;
    r.m.SetVersion(c.major, c.minor);
    r.Open();
    r.window->Click(*r.dialog, IDC_INSTALL);
    EXPECT_EQ(r.dialog->m_osName, c.after);
    // The debug line is expected exactly when the name carries the mark: "Windows 8,1" must be
    // written, "Windows 7" must not.
    EXPECT_EQ(r.DebugLineWritten(c.after), std::string(c.after).find(",1") != std::string::npos)
        << c.after;
  }
}

// --------------------------------------------------- Enter, Escape, close box

TEST_F(FlowTest, EnterEndsWithOkAndOpensThePropertiesOfAnEmptyName) {
  AddPackage();
  RunProgram([](ConfingDialog& d, FakeDialog& w) {
    w.Click(d, IDC_MODEL_RIZ58);
    d.OnCommand(kIdOk, 0);  // Enter
  });
  // Enter gives the same result as Yes after an installation, so the main dialog opens the
  // properties although no printer name was ever stored.
  EXPECT_EQ(window->endResult, kIdOk);
  EXPECT_EQ(main->m_config.m_model, 0);  // the values were pulled
  EXPECT_TRUE(m.Drivers().empty());
  ASSERT_EQ(m.ShellExecutes().size(), 1u);
  EXPECT_EQ(m.ShellExecutes()[0].parameters, "printui.dll,PrintUIEntry /p /n \"\"");
  EXPECT_EQ(mainWindow->endCount, 0);
}

TEST(Flow, EscapeCloseBoxAndExitEndTheProgramWithoutInstalling) {
  for (int command : {int(kIdCancel), int(IDC_EXIT)}) {
    Rig r;
    r.AddPackage();
    // Package and printer are both present, so an installation started by mistake would leave a
    // driver or printer behind and be noticed below.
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
    EXPECT_FALSE(r.m.IsTimerRunning(r.window->window, 6));
  }
}

// -------------------------------------------------- timers inside messages

TEST_F(FlowTest, WhatArrivesInsideAnInstallationsMessageBoxDoesNoHarm) {
  AddPackage();
  // One missing file is enough to make the copy fail and bring up the box that the handler waits
  // for.
  m.RemoveFile("Windows NT x86\\UNIDRV.HLP");
  // Starts as true so that the check below also fails if the copy-failure box never appears.
  bool checkUsbEnabledInside = true;
  m.OnMessageBox([&](const MessageBoxRecord& box) {
    if (box.text == "Malfunction !") {
      // The copy-failure box has no owner: its message loop runs the timers
      // and passes on Enter and Escape to the dialog.
      m.AddUsbPrinter({"vid_0416", "pid_5011", "6&9", 4, true, kSpintActive});
      // Long enough for the 2-second timer to fire while the box is open, so the printer just
      // attached gets noticed.
      m.RunFor(2000);
      checkUsbEnabledInside = window->Enabled(IDC_CHECK_USB);
      // Neither command may end the dialog while the installation is still running; the end count
      // of 1 below proves that both were ignored.
      dialog->OnCommand(kIdOk, 0);
      dialog->OnCommand(kIdCancel, 0);
    }
    return kIdOk;
  });
  Open();
  window->Click(*dialog, IDC_IF_OTHER);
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

}  // namespace
}  // namespace quorrel
