// The Win32 side of the dialog controllers: a dialog window (HWND) seen
// through MainDialogWindow, and the dialog procedures that forward every
// message to the portable controllers.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "setup_dialog.h"

namespace quorrel {

class Win32Dialog : public MainDialogWindow {
 public:
  Win32Dialog(HINSTANCE instance, HWND window);
  ~Win32Dialog() override;

  Window Handle() override;
  void EnableControl(int id, bool enable) override;
  void ShowControl(int id, bool show) override;
  void SetControlText(int id, const std::string& text) override;
  std::string GetControlText(int id) override;
  void SetChecked(int id, bool checked) override;
  bool IsChecked(int id) override;
  void AddNotifyStyle(int id) override;
  void SetControlFont(int id, const FontSpec& font) override;
  void SetCaption(const std::string& text) override;
  void EndDialog(int result) override;
  Bitmap LoadBitmapResource(int id) override;

  std::string LoadStringResource(int id) override;
  void AppendSystemMenuItem(unsigned commandId, const std::string& text) override;
  void SetWindowIcons(int iconId) override;
  void Minimize() override;
  int RunConfigDialog(ConfingDialog& dialog) override;
  void RunAboutBox() override;

  HICON Icon() const { return m_icon; }

 private:
  HINSTANCE m_instance;
  HWND m_window;
  HICON m_icon = nullptr;
  std::map<int, HFONT> m_fonts;  // by control id; deleted with the dialog
};

// The About box (template 100): an icon, the version and OK; nothing else.
class CAboutDlg {
 public:
  explicit CAboutDlg(HINSTANCE instance) : m_instance(instance) {}
  INT_PTR DoModal(HWND parent);

 private:
  HINSTANCE m_instance;
};

// Answers a WM_CTLCOLOR* message from a controller's choice.  Returns the
// brush to paint with, or 0 for the default handling.
INT_PTR ApplyControlColours(HDC dc, const ControlColours& colours,
                            HBRUSH bannerBrush);

INT_PTR CALLBACK ConfingDialogProc(HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam);
INT_PTR CALLBACK SetupDialogProc(HWND window, UINT message, WPARAM wParam,
                                 LPARAM lParam);
INT_PTR CALLBACK AboutDialogProc(HWND window, UINT message, WPARAM wParam,
                                 LPARAM lParam);

}  // namespace quorrel
