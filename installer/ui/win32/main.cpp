// The program: the application object and its entry point.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialog_controls.h"
#include "quiet_output.h"
#include "quorrel/system_win32.h"
#include "resource.h"

namespace quorrel {

class CHaldenPrinterDriverSetupApp {
 public:
  // Runs the whole program; false, because no message loop follows the
  // dialog.
  bool InitInstance(HINSTANCE instance);

  // The key the dialog framework would keep settings under; nothing is ever
  // written there.
  std::string m_registryKey;

 private:
  static void EnableRestartSupport();
};

// Asks the system to restart the program after an update or a crash (the
// restart kind only).  Looked up at run time so that the program still starts
// on systems without the restart manager.
void CHaldenPrinterDriverSetupApp::EnableRestartSupport() {
  using RegisterRestart = HRESULT(WINAPI*)(PCWSTR, DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  auto proc = reinterpret_cast<RegisterRestart>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "RegisterApplicationRestart")));
  if (proc != nullptr) proc(L"", 0);
}

bool CHaldenPrinterDriverSetupApp::InitInstance(HINSTANCE instance) {
  EnableRestartSupport();

  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;  // 8
  controls.dwICC = 0xFF;              // all standard classes
  InitCommonControlsEx(&controls);

  m_registryKey = "应用程序向导生成的本地应用程序";

  System& sys = Win32System();
  CHaldenPrinterDriverSetupDlg dialog(sys);
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETUP_DIALOG), nullptr,
                  SetupDialogProc, reinterpret_cast<LPARAM>(&dialog));
  return false;
}

}  // namespace quorrel

namespace {
quorrel::CHaldenPrinterDriverSetupApp theApp;
}

// Without arguments the dialogs run; with them, the unattended mode (or its
// usage), whose result is the exit code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const std::vector<std::string> arguments(__argv + 1, __argv + __argc);
  const quorrel::QuietCommand command = quorrel::ParseCommandLine(arguments);
  if (command.kind != quorrel::QuietCommand::kDialog) {
    return quorrel::RunUnattended(command);
  }
  theApp.InitInstance(instance);
  return 0;
}
