// The rig of the dialog-flow tests: one in-memory machine with the program's
// dialogs on it, driven as a user would drive them, with the package files
// every model needs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_dialog.h"
#include "package_files.h"
#include "quorrel/serial_driver.h"
#include "quorrel/usb_ports.h"

namespace quorrel {

inline constexpr int kModelButtons[] = {
    IDC_MODEL_RIZ58,  IDC_MODEL_RIZ58C, IDC_MODEL_REV80, IDC_MODEL_REV80C,
    IDC_MODEL_DUV90,  IDC_MODEL_VUR76,  IDC_MODEL_VUR76C};

// One machine with the program's dialogs on it.
struct Rig {
  Rig() {
    g_lastUsbPortText.clear();
    g_skipLinkedCheck = false;
    g_reportLanguage = 0;
    g_installerWindowSeen = false;
    g_installerPollCount = 0;
  }

  void AddPackage(const char* folder = "Windows NT x86") {
    m.AddPackageFiles(folder, kAllPackageFiles);
  }

  // Opens the installation dialog on its own.
  ConfingDialog& Open() {
    dialog = std::make_unique<ConfingDialog>(m);
    window = std::make_unique<FakeDialog>(m, "安装配置");
    window->LayOutConfigTemplate();
    ConfingDialog* d = dialog.get();
    m.SetTimerHandler(window->window, [d](unsigned id) { d->OnTimer(id); });
    EXPECT_TRUE(dialog->OnInitDialog(*window));
    return *dialog;
  }

  // Runs the whole program: the main dialog, which runs the installation
  // dialog with `actions` as what the user does in it.
  void RunProgram(std::function<void(ConfingDialog&, FakeDialog&)> actions) {
    main = std::make_unique<CHaldenPrinterDriverSetupDlg>(m);
    mainWindow = std::make_unique<FakeDialog>(m, "");
    mainWindow->LayOutMainTemplate();
    window = std::make_unique<FakeDialog>(m, "安装配置");
    mainWindow->configWindow = window.get();
    mainWindow->userActions = std::move(actions);
    CHaldenPrinterDriverSetupDlg* d = main.get();
    m.SetTimerHandler(mainWindow->window, [d](unsigned id) { d->OnTimer(id); });
    EXPECT_TRUE(main->OnInitDialog(*mainWindow));
  }

  // Answers every Yes/No question with `answer`, OK boxes with OK.
  void AnswerQuestions(int answer) {
    m.OnMessageBox([answer](const MessageBoxRecord& box) {
      return box.type == kMbYesNo ? answer : kIdOk;
    });
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : m.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  bool DebugLineWritten(const std::string& line) const {
    for (const auto& l : m.DebugOutput())
      if (l == line) return true;
    return false;
  }

  MemoryMachine m;
  std::unique_ptr<CHaldenPrinterDriverSetupDlg> main;
  std::unique_ptr<FakeDialog> mainWindow;
  std::unique_ptr<ConfingDialog> dialog;
  std::unique_ptr<FakeDialog> window;
};

class FlowTest : public ::testing::Test, protected Rig {};

}  // namespace quorrel
