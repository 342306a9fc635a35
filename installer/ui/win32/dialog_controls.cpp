/*
 * Connects real dialog windows to the portable controllers. A controller travels as the lParam of
 * DialogBoxParamA; on WM_INITDIALOG its dialog procedure pairs it with a Win32Dialog in a
 * heap-allocated state stored at DWLP_USER. Later messages look that state up, call the controller
 * and turn its answers into Win32 results, while the controller works the controls through the
 * Win32Dialog. WM_DESTROY frees the state, and with it the fonts and the banner brush. The About
 * box has no controller and keeps no state.
 */
#include "dialog_controls.h"

#include <vector>

#include "resource.h"

namespace quorrel {

Win32Dialog::Win32Dialog(HINSTANCE instance, HWND window)
    : m_instance(instance), m_window(window) {}

// A control only borrows the font it gets by WM_SETFONT, so the fonts have to be deleted here.
Win32Dialog::~Win32Dialog() {
  for (auto& entry : m_fonts) DeleteObject(entry.second);
}

Window Win32Dialog::Handle() { return reinterpret_cast<Window>(m_window); }

void Win32Dialog::EnableControl(int id, bool enable) {
  EnableWindow(GetDlgItem(m_window, id), enable ? TRUE : FALSE);
}

void Win32Dialog::ShowControl(int id, bool show) {
  ShowWindow(GetDlgItem(m_window, id), show ? SW_SHOW : SW_HIDE);
}

void Win32Dialog::SetControlText(int id, const std::string& text) {
  SetDlgItemTextA(m_window, id, text.c_str());
}

std::string Win32Dialog::GetControlText(int id) {
  HWND item = GetDlgItem(m_window, id);
  const int length = GetWindowTextLengthA(item);
  // Room for the characters, their terminator and one spare zero byte: a text of 5 gives 7 bytes,
  // of which the call may fill 6. An empty control gives an empty string.
  std::vector<char> buffer(static_cast<size_t>(length) + 2, '\0');
  GetWindowTextA(item, buffer.data(), length + 1);
  return buffer.data();
}

void Win32Dialog::SetChecked(int id, bool checked) {
  CheckDlgButton(m_window, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool Win32Dialog::IsChecked(int id) {
  return IsDlgButtonChecked(m_window, id) == BST_CHECKED;
}

// Without SS_NOTIFY a static control sends its parent no WM_COMMAND when it is clicked. The other
// style bits are kept.
void Win32Dialog::AddNotifyStyle(int id) {
  HWND item = GetDlgItem(m_window, id);
  const LONG_PTR style = GetWindowLongPtrA(item, GWL_STYLE);
  SetWindowLongPtrA(item, GWL_STYLE, style | SS_NOTIFY);
}

void Win32Dialog::SetControlFont(int id, const FontSpec& wanted) {
  HFONT font = CreateFontA(wanted.height, wanted.width, 0, 0, wanted.weight,
                           wanted.italic ? TRUE : FALSE, wanted.underline ? TRUE : FALSE,
                           FALSE, static_cast<BYTE>(wanted.charSet), OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, wanted.face.c_str());
  if (font == nullptr) return;
  // The control must have the new font before the old one is deleted, or it would hold a dead
  // handle. If no font could be created, the old one stays.
  SendDlgItemMessageA(m_window, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  auto old = m_fonts.find(id);
  if (old != m_fonts.end()) DeleteObject(old->second);
  m_fonts[id] = font;
}

void Win32Dialog::SetCaption(const std::string& text) {
  SetWindowTextA(m_window, text.c_str());
}

// The leading :: picks the Win32 function; without it the name would mean this method.
void Win32Dialog::EndDialog(int result) { ::EndDialog(m_window, result); }

Bitmap Win32Dialog::LoadBitmapResource(int id) {
  return reinterpret_cast<Bitmap>(LoadBitmapA(m_instance, MAKEINTRESOURCEA(id)));
}

std::string Win32Dialog::LoadStringResource(int id) {
  // A text longer than 255 bytes is cut to fit, and an id with no string gives an empty one, as
  // the buffer starts zeroed.
  char buffer[256] = {};
  LoadStringA(m_instance, static_cast<UINT>(id), buffer, sizeof buffer);
  return buffer;
}

void Win32Dialog::AppendSystemMenuItem(unsigned commandId, const std::string& text) {
  // FALSE asks for this window's own copy of the menu, which may be changed; TRUE would reset it.
  HMENU menu = GetSystemMenu(m_window, FALSE);
  if (menu == nullptr) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, commandId, text.c_str());
}

void Win32Dialog::SetWindowIcons(int iconId) {
  m_icon = LoadIconA(m_instance, MAKEINTRESOURCEA(iconId));
  SendMessageA(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  SendMessageA(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
}

void Win32Dialog::Minimize() { ShowWindow(m_window, SW_MINIMIZE); }

int Win32Dialog::RunConfigDialog(ConfingDialog& dialog) {
  return static_cast<int>(DialogBoxParamA(m_instance, MAKEINTRESOURCEA(IDD_CONFIG_DIALOG),
                                          m_window, ConfingDialogProc,
                                          reinterpret_cast<LPARAM>(&dialog)));
}

void Win32Dialog::RunAboutBox() { CAboutDlg(m_instance).DoModal(m_window); }

INT_PTR CAboutDlg::DoModal(HWND parent) {
  return DialogBoxParamA(m_instance, MAKEINTRESOURCEA(IDD_ABOUTBOX), parent,
                         AboutDialogProc, 0);
}

INT_PTR ApplyControlColours(HDC dc, const ControlColours& colours,
                            HBRUSH bannerBrush) {
  if (!colours.setText && !colours.setBackground && !colours.bannerBrush) return 0;
  if (colours.setText) SetTextColor(dc, colours.text);
  if (colours.setBackground) SetBkColor(dc, colours.background);
  if (colours.bannerBrush) {
    // With no background colour of its own, the text is drawn transparently so that the brush
    // shows behind it.
    if (!colours.setBackground) SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(bannerBrush);
  }
  // Colours set on the DC count only when a brush is returned, so the dialog's face brush goes
  // back here. The system owns it; it must not be deleted.
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

namespace {

// What a dialog procedure keeps between messages.
template <typename Controller>
struct DialogState {
  Controller* controller;
  Win32Dialog window;
  HBRUSH bannerBrush = nullptr;
};

// Null before WM_INITDIALOG and after Detach; messages arrive at both times, so callers check. The
// cast is unchecked: Controller must be the type given to Attach.
template <typename Controller>
DialogState<Controller>* StateOf(HWND window) {
  return reinterpret_cast<DialogState<Controller>*>(GetWindowLongPtrA(window, DWLP_USER));
}

template <typename Controller>
DialogState<Controller>* Attach(HWND window, LPARAM lParam) {
  auto* state = new DialogState<Controller>{
      reinterpret_cast<Controller*>(lParam),
      Win32Dialog(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE)),
                  window)};
  // Stored before the controller's OnInitDialog runs, because changing controls there can send
  // messages back to the same procedure.
  SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
  return state;
}

template <typename Controller>
void Detach(HWND window) {
  auto* state = StateOf<Controller>(window);
  // Cleared before the delete, so that a message after WM_DESTROY finds null and not freed memory.
  // The controller is not deleted: it belongs to whoever opened the dialog.
  SetWindowLongPtrA(window, DWLP_USER, 0);
  if (state != nullptr) {
    if (state->bannerBrush != nullptr) DeleteObject(state->bannerBrush);
    delete state;
  }
}

}  // namespace

INT_PTR CALLBACK ConfingDialogProc(HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* state = Attach<ConfingDialog>(window, lParam);
    return state->controller->OnInitDialog(state->window) ? TRUE : FALSE;
  }
  auto* state = StateOf<ConfingDialog>(window);
  if (state == nullptr) return FALSE;
  ConfingDialog& dialog = *state->controller;
  switch (message) {
    case WM_COMMAND:
      dialog.OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      // Closing the window takes the same path as Cancel, so the controller decides what happens.
      dialog.OnCommand(IDCANCEL, 0);
      return TRUE;
    case WM_TIMER:
      dialog.OnTimer(static_cast<unsigned>(wParam));
      return FALSE;
    case WM_CTLCOLORSTATIC:
      return ApplyControlColours(reinterpret_cast<HDC>(wParam),
                                 dialog.OnCtlColor(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))),
                                 nullptr);
    case WM_DESTROY:
      Detach<ConfingDialog>(window);
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK SetupDialogProc(HWND window, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* state = Attach<CHaldenPrinterDriverSetupDlg>(window, lParam);
    // Made before OnInitDialog, since painting during that call may already ask for it.
    state->bannerBrush = CreateSolidBrush(state->controller->m_bannerBrush);
    return state->controller->OnInitDialog(state->window) ? TRUE : FALSE;
  }
  auto* state = StateOf<CHaldenPrinterDriverSetupDlg>(window);
  if (state == nullptr) return FALSE;
  CHaldenPrinterDriverSetupDlg& dialog = *state->controller;
  switch (message) {
    case WM_SYSCOMMAND:
      if (dialog.OnSysCommand(static_cast<unsigned>(wParam))) {
        // TRUE only says that the message was handled; the result itself goes through
        // DWLP_MSGRESULT.
        SetWindowLongPtrA(window, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      if (IsIconic(window) && state->window.Icon() != nullptr) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        SendMessageA(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        GetClientRect(window, &client);
        // Centres the icon, with an odd remainder rounded up: a client width of 37 and an icon of
        // 32 give (37 - 32 + 1) / 2 = 3.
        const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, state->window.Icon());
        EndPaint(window, &paint);
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(state->window.Icon());
    case WM_TIMER:
      dialog.OnTimer(static_cast<unsigned>(wParam));
      return FALSE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR: {
      const int id = message == WM_CTLCOLORDLG
                         ? 0
                         : GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      return ApplyControlColours(reinterpret_cast<HDC>(wParam), dialog.OnCtlColor(id),
                                 state->bannerBrush);
    }
    case WM_COMMAND:
      // There is no WM_CLOSE case because the default handling turns it into IDCANCEL, which ends
      // the dialog here without asking the controller.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(window, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      Detach<CHaldenPrinterDriverSetupDlg>(window);
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK AboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(window, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace quorrel
