// CHaldenPrinterDriverSetupDlg: the main dialog (template 102) as a portable
// controller.  It only holds the window icon and the banner: it minimises
// itself, runs ConfingDialog modally and carries out the follow-up the
// installation asked for (the printer's properties, then the end of the
// program five seconds later).
//
// The platform's dialog procedure forwards:
//   WM_INITDIALOG -> OnInitDialog(window)     WM_TIMER   -> OnTimer(id)
//   WM_SYSCOMMAND -> OnSysCommand(id)         WM_CTLCOLOR* -> OnCtlColor(id)
#pragma once

#include <string>

#include "confing_dialog.h"
#include "dialog_window.h"
#include "quorrel/system.h"
#include "quorrel/test_page.h"

namespace quorrel {

// What the main dialog needs of its window beyond the controls.
class MainDialogWindow : public DialogControls {
 public:
  // The resource string `id`; empty when there is none.
  virtual std::string LoadStringResource(int id) = 0;
  // Appends a separator and the item (command id, text) to the system menu.
  virtual void AppendSystemMenuItem(unsigned commandId, const std::string& text) = 0;
  // Sets the big and the small window icon from icon resource `id`.
  virtual void SetWindowIcons(int iconId) = 0;
  virtual void Minimize() = 0;
  // Runs the installation dialog modally; returns the result it ended with.
  virtual int RunConfigDialog(ConfingDialog& dialog) = 0;
  // Runs the About box modally.
  virtual void RunAboutBox() = 0;
};

class CHaldenPrinterDriverSetupDlg {
 public:
  explicit CHaldenPrinterDriverSetupDlg(System& sys);

  bool OnInitDialog(MainDialogWindow& window);
  // True when the command was handled (the About item); others go to the
  // default handling.
  bool OnSysCommand(unsigned commandId);
  void OnTimer(unsigned id);
  ControlColours OnCtlColor(int id) const;

  bool Ended() const { return m_ended; }
  int Result() const { return m_result; }

  FontSpec m_bannerFont;
  std::uint32_t m_bannerBrush;  // colour of the solid banner brush
  ConfingDialog m_config;
  LangId m_uiLanguage = 0;
  PropertiesFollowUp m_followUp;  // holds m_propertiesPrinter

 private:
  void EndDialog(int result);

  System& m_sys;
  MainDialogWindow* m_window = nullptr;
  bool m_ended = false;
  int m_result = 0;
};

}  // namespace quorrel
