// The test page and the printer-properties follow-up of the main dialog.
#include "quorrel/test_page.h"

#include <cstdio>

#include "quorrel/language.h"

namespace quorrel {

namespace {

// Prints a test page straight to a printer and opens that printer's properties sheet on its third
// tab. OpenPrinterProperties has rundll32 open the sheet and starts two timers, whose ticks
// MainDialogTimer handles: one looks for the sheet by its window title, the other signals the end
// of the program. Both functions share the printer name in PropertiesFollowUp; its m_uiLanguage
// has to be set before the first search tick.
const char kTestPageEnglish[] =
    "               .  \r\n\r\n\r\n\r\n\r\n  Congratulations !   \r\nIf you can read "
    "this\r\ninformation you have \r\nsucceed intall this\r\nprinter driver !  "
    "\r\n\r\nPrinter Name:\r\n\r\n\r\n\r\n\r\n ** Test page end **\r\n";
const char kTestPageChinese[] =
    "               .  \r\n\r\n\r\n\r\n\r\n        恭喜！      \r\n如果您可以读取这个 "
    "\r\n信息，说明打印机驱 \r\n动已经安装成功了！  \r\n感谢您的使用！  "
    "\r\n\r\n打印机名称：\r\n\r\n\r\n\r\n\r\n   ** 测试页结束 **\r\n";

constexpr std::uint32_t kBeforePrinterUiMs = 100;
constexpr unsigned kThirdTab = 2;

}  // namespace

const char* TestPageText(LangId language) {
  return ByLanguage(language, kTestPageChinese, kTestPageEnglish);
}

void PrintTestPage(System& sys, const char* printerName, Bitmap logo,
                   const char* text) {
  int width = 0, height = 0;
  sys.GetBitmapSize(logo, width, height);
  const Dc memory = sys.CreateCompatibleDC(0);
  // BitBlt copies between device contexts, so the logo needs one of its own as the source. The
  // bitmap itself remains the caller's.
  sys.SelectObject(memory, logo);

  const Dc printer = sys.CreateDCA(printerName);
  sys.StartDocA(printer, printerName);
  sys.StartPage(printer);

  Rect textBox{10, 10, 400, 500};
  sys.DrawTextA(printer, text, textBox, kDtNoClip);
  // Drawn after the text because kSrcCopy overwrites what lies beneath it; the blank lines at the
  // top of the text leave room.
  sys.BitBlt(printer, 30, 20, width, height, memory, 0, 0, kSrcCopy);
  sys.TextOutA(printer, 10, 430, printerName);

  SystemTime now;
  sys.GetLocalTime(now);
  char timeLine[64];
  std::snprintf(timeLine, sizeof timeLine, "  %d-%02d-%02d %02d:%02d:%02d",
                now.year, now.month, now.day, now.hour, now.minute, now.second);
  sys.TextOutA(printer, -20, 500, timeLine);

  sys.EndPage(printer);
  sys.EndDoc(printer);
  sys.DeleteDC(memory);
  sys.DeleteDC(printer);
}

void OpenPrinterProperties(System& sys, Window mainWindow,
                           PropertiesFollowUp& state, const char* printerName) {
  state.m_propertiesPrinter = printerName;
  sys.Sleep(kBeforePrinterUiMs);

  // The name is quoted so that printui takes it whole, blanks included.
  const std::string parameters =
      std::string("printui.dll,PrintUIEntry /p /n \"") + printerName + "\"";
  sys.ShellExecuteA(mainWindow, "open", "rundll32.exe", parameters.c_str(),
                    nullptr, kSwShow);
  sys.SetTimer(mainWindow, kTabSearchTimerId, kTabSearchPeriodMs);
  sys.SetTimer(mainWindow, kEndProgramTimerId, kEndProgramPeriodMs);
}

// True is returned for the end-program tick alone; that tick comes whether or not the sheet was
// found.
bool MainDialogTimer(System& sys, Window mainWindow, PropertiesFollowUp& state,
                     unsigned timerId) {
  if (timerId == kEndProgramTimerId) {
    sys.KillTimer(mainWindow, kEndProgramTimerId);
    return true;
  }
  if (timerId != kTabSearchTimerId) return false;

  const char* titleFormat;
  if (state.m_uiLanguage == kLangChinesePrc) {
    titleFormat = "%s 属性";
  } else if (state.m_uiLanguage == kLangEnglishUs) {
    titleFormat = "%s Properties";
  } else {
    // The sheet's title is not known here for other languages, so the search is given up; the
    // end-program timer keeps running.
    sys.KillTimer(mainWindow, kTabSearchTimerId);
    return false;
  }
  char title[600];
  std::snprintf(title, sizeof title, titleFormat,
                state.m_propertiesPrinter.c_str());

  // The printer interface can take seconds to show the sheet (it loads the
  // driver's user interface first), so the search goes on at every tick
  // until timer 3 ends the program; nothing covers the sheet meanwhile.
  const Window properties = sys.FindWindowA(nullptr, title);
  if (properties) {
    const Window tabs =
        sys.FindWindowExA(properties, 0, "SysTabControl32", nullptr);
    // Setting the focus, unlike setting the selection, also makes the tab control notify its
    // owner, which then shows the page. The search timer stops afterwards, so the user's later
    // choice of tab is not overridden.
    sys.SendMessageA(tabs, kTcmSetCurFocus, kThirdTab, 0);
    sys.KillTimer(mainWindow, kTabSearchTimerId);
  }
  return false;
}

}  // namespace quorrel
