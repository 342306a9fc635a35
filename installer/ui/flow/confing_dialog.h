// ConfingDialog: the installation configuration dialog (template 135) as a
// portable controller.  The platform's dialog procedure creates the window
// from the template and forwards each message here:
//
//   WM_INITDIALOG        -> OnInitDialog(controls)
//   WM_COMMAND           -> OnCommand(id, notifyCode)   (IDOK/IDCANCEL too)
//   WM_CLOSE             -> OnCommand(IDCANCEL, 0)
//   WM_TIMER             -> OnTimer(id)
//   WM_CTLCOLORSTATIC    -> OnCtlColor(id)
//
// Everything the dialog decides (enabled buttons, timers, installation,
// follow-up questions, the result it ends with) happens here against the
// machine's `System`, so the whole flow runs the same on a real dialog and
// in the tests.
#pragma once

#include <string>

#include "dialog_window.h"
#include "quorrel/driver_installer.h"
#include "quorrel/language.h"
#include "quorrel/serial_driver.h"
#include "quorrel/system.h"

namespace quorrel {

// The text last shown in the USB port label; empty at start.
extern std::string g_lastUsbPortText;

// The hidden message behind five double clicks on the OS text: 52 bytes kept
// scrambled with a 3-character key and unscrambled just before it is shown.
constexpr int kHiddenMessageLength = 52;
std::string UnscrambleHiddenMessage();

// The OS text: the detected system and the OS row to choose for it.
std::string DetectedOsText(LangId language, const char* osName, const char* architecture);

class ConfingDialog {
 public:
  explicit ConfingDialog(System& sys);

  // ----- messages -----
  bool OnInitDialog(DialogControls& controls);
  void OnCommand(int id, int notifyCode);
  void OnTimer(unsigned id);
  ControlColours OnCtlColor(int id) const;

  // ----- handlers of the message map -----
  void OnBnClickedInstall();      // 1019
  void OnBnClickedExit();         // 1020
  void OnBnClickedSerialKind();   // 1009
  void OnBnClickedPrinterKind();  // 1010
  void OnBnClickedCheckUsb();     // 1027
  void OnStnDblclickOsText();     // 1008
  void OnOK();                    // Enter
  void OnCancel();                // Escape, close box

  // Data exchange between the members and the controls: true pulls the
  // controls into the members, false pushes the members to the controls.
  void DoDataExchange(bool saveAndValidate);
  void UpdateData(bool saveAndValidate) { DoDataExchange(saveAndValidate); }

  // True once the dialog has ended; `Result()` is then IDOK or IDCANCEL.
  bool Ended() const { return m_ended; }
  int Result() const { return m_result; }

  // ----- members -----
  int m_osChoice = 0;        // radio group 1002..1007
  int m_driverKind = 1;      // radio group 1009..1010: 0 serial, 1 printer
  int m_model = 3;           // radio group 1011..1017: model index
  int m_packageKind = kPackageNone;
  CDriverInstaller m_installer;
  std::string m_osText;      // static 1008
  int m_setDefault = 0;      // check box 1018
  std::string m_selectedPrinter;
  std::string m_architecture;
  std::string m_osName;
  FontSpec m_labelFont;
  Bitmap m_logo = 0;
  std::string m_testPageText;
  SerialPortSnapshot m_comBefore;
  SerialPortSnapshot m_comAfter;
  LangId m_uiLanguage = 0;
  int m_dblClickCount = 0;
  int m_interface = 0;       // radio group 1034..1035: 0 USB, 1 Other
  const int m_usbPortLabel;  // the USB port label control, static 1039
  std::string m_usbPortText; // its text

 private:
  void EnableControls(int first, int last, bool enable);
  void MarkNewerWindows();
  void RefreshUsbPortLabel();
  void EndDialog(int result);
  int Ask(const char* chinese, const char* english, unsigned type);

  System& m_sys;
  DialogControls* m_controls = nullptr;
  bool m_installing = false;  // an installation has started; it ends the dialog
  bool m_ended = false;
  int m_result = 0;
};

}  // namespace quorrel
