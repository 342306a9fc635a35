// Drives the installer's dialogs from outside, for the GUI test under wine:
//
//   gui_probe wait TITLE MS          waits for a visible top-level window with
//                                    that title; prints "x y width height"
//   gui_probe dump TITLE FILE        writes the window's caption and, for every
//                                    child control, "id<TAB>text<TAB>flags"
//                                    (v visible, e enabled, c checked), UTF-8
//   gui_probe click TITLE ID         posts BM_CLICK to control ID
//   gui_probe centre TITLE ID        prints the screen position "x y" of the
//                                    centre of control ID
//   gui_probe msgbox MS FILE ANSWER  waits for a message box, appends its text
//                                    to FILE and answers ok, yes or no
//   gui_probe gone TITLE MS          waits until the window has closed
//
// Exit status 0 on success, 1 on a time-out or a missing control.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &out[0], n,
                      nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

// Escapes line breaks so that every control stays on one line.
std::string OneLine(const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

HWND FindTopLevel(const wchar_t* title) {
  HWND w = FindWindowW(nullptr, title);
  return (w != nullptr && IsWindowVisible(w)) ? w : nullptr;
}

HWND WaitFor(const wchar_t* title, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = FindTopLevel(title)) return w;
    if (GetTickCount() - start > ms) return nullptr;
    Sleep(100);
  }
}

BOOL CALLBACK FindMessageBox(HWND window, LPARAM result) {
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window) &&
      GetDlgItem(window, 0xFFFF) != nullptr) {
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK DumpChild(HWND child, LPARAM file) {
  const int id = GetDlgCtrlID(child);
  std::string flags;
  if (IsWindowVisible(child)) flags += 'v';
  if (IsWindowEnabled(child)) flags += 'e';
  if (SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED) flags += 'c';
  std::fprintf(reinterpret_cast<FILE*>(file), "%d\t%s\t%s\n", id,
               OneLine(TextOf(child)).c_str(), flags.c_str());
  return TRUE;
}

int Fail(const char* what) {
  std::fprintf(stderr, "gui_probe: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return Fail("usage: wait|dump|click|msgbox|gone ...");
  const std::wstring command = argv[1];

  if (command == L"wait" && argc == 4) {
    HWND w = WaitFor(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
    if (w == nullptr) return Fail("window did not appear");
    RECT r;
    GetWindowRect(w, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (command == L"dump" && argc == 4) {
    HWND w = FindTopLevel(argv[2]);
    if (w == nullptr) return Fail("no such window");
    FILE* f = _wfopen(argv[3], L"wb");
    if (f == nullptr) return Fail("cannot write the dump");
    std::fprintf(f, "caption\t%s\n", OneLine(TextOf(w)).c_str());
    EnumChildWindows(w, DumpChild, reinterpret_cast<LPARAM>(f));
    std::fclose(f);
    return 0;
  }
  if (command == L"click" && argc == 4) {
    HWND w = FindTopLevel(argv[2]);
    HWND control = w ? GetDlgItem(w, _wtoi(argv[3])) : nullptr;
    if (control == nullptr) return Fail("no such control");
    PostMessageW(control, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"centre" && argc == 4) {
    HWND w = FindTopLevel(argv[2]);
    HWND control = w ? GetDlgItem(w, _wtoi(argv[3])) : nullptr;
    if (control == nullptr) return Fail("no such control");
    RECT r;
    GetWindowRect(control, &r);
    std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return 0;
  }
  if (command == L"msgbox" && argc == 5) {
    const DWORD start = GetTickCount();
    HWND box = nullptr;
    while (box == nullptr) {
      EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&box));
      if (box != nullptr) break;
      if (GetTickCount() - start > static_cast<DWORD>(_wtoi(argv[2])))
        return Fail("no message box appeared");
      Sleep(100);
    }
    Sleep(300);  // let it finish drawing before it is read and answered
    FILE* f = _wfopen(argv[3], L"ab");
    if (f == nullptr) return Fail("cannot write the text");
    std::fprintf(f, "%s\n", OneLine(TextOf(GetDlgItem(box, 0xFFFF))).c_str());
    std::fclose(f);
    const std::wstring answer = argv[4];
    const int id = answer == L"yes" ? IDYES : answer == L"no" ? IDNO : IDOK;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    // Wait until it is gone, so the next call cannot find it again.
    for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
    return 0;
  }
  if (command == L"gone" && argc == 4) {
    const DWORD start = GetTickCount();
    while (FindTopLevel(argv[2]) != nullptr) {
      if (GetTickCount() - start > static_cast<DWORD>(_wtoi(argv[3])))
        return Fail("window is still open");
      Sleep(100);
    }
    return 0;
  }
  return Fail("unknown command");
}
