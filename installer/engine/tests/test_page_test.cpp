// The test page and the printer-properties follow-up of the main dialog.
#include <gtest/gtest.h>

#include <string>

#include "quorrel/memory_machine.h"
#include "quorrel/test_page.h"

namespace quorrel {
namespace {

// Checks the printing of the test page and the timers that run after the printer properties were
// opened. For the page, the simulated machine logs GDI calls in order, and this lookup returns the
// nth call of a name, counted from zero, or null when there are fewer. For the properties,
// OpenPrinterProperties starts the system's printer interface and two timers; MainDialogTimer then
// looks for the window on timer 2 and returns true on timer 3, which the caller takes as the sign
// to end. The language travels in PropertiesFollowUp and must be set before opening.
const GdiCall* FindCall(const MemoryMachine& m, const std::string& op, int nth = 0) {
  for (const GdiCall& call : m.GdiCalls()) {
    if (call.op == op && nth-- == 0) return &call;
  }
  return nullptr;
}

TEST(TestPage, DrawsTextPicturePrinterNameAndTimeAtTheirPlaces) {
  MemoryMachine m;
  m.AddPrinter("REV-80C (copy 1)");
  // The third field is the weekday, so its 2 must not reach the output: the day is the 5 after it,
  // and 9, 7 and 2 are padded to 09:07:02.
  m.SetLocalTime(SystemTime{2024, 3, 2, 5, 9, 7, 2, 0});
  const Bitmap logo = m.AddBitmap(308, 87);

  PrintTestPage(m, "REV-80C (copy 1)", logo, TestPageText(kLangEnglishUs));

  std::vector<std::string> order;
  for (const GdiCall& call : m.GdiCalls()) order.push_back(call.op);
  // The order matters to GDI: the bitmap has to be selected into the memory DC before BitBlt can
  // copy from it, and drawing has to lie between StartPage and EndPage. The two DeleteDC calls
  // match the memory DC and the printer DC.
  EXPECT_EQ((std::vector<std::string>{"CreateCompatibleDC", "SelectObject", "CreateDCA",
                                      "StartDocA", "StartPage", "DrawTextA", "BitBlt",
                                      "TextOutA", "TextOutA", "EndPage", "EndDoc",
                                      "DeleteDC", "DeleteDC"}),
            order);

  const GdiCall* text = FindCall(m, "DrawTextA");
  EXPECT_EQ(TestPageText(kLangEnglishUs), text->text);
  EXPECT_EQ(10, text->rect.left);
  EXPECT_EQ(10, text->rect.top);
  EXPECT_EQ(400, text->rect.right);
  EXPECT_EQ(500, text->rect.bottom);
  EXPECT_EQ(0x100u, text->format);

  const GdiCall* picture = FindCall(m, "BitBlt");
  // Same DC as the text, so the picture goes to the printer and not back into the memory DC.
  EXPECT_EQ(text->dc, picture->dc);
  EXPECT_EQ(30, picture->x);
  EXPECT_EQ(20, picture->y);
  // BitBlt does not scale, so the copied area has to match the 308 by 87 bitmap for the whole logo
  // to appear.
  EXPECT_EQ(308, picture->width);
  EXPECT_EQ(87, picture->height);
  EXPECT_EQ(logo, picture->selected);
  EXPECT_EQ(0x00CC0020u, picture->rop);

  const GdiCall* name = FindCall(m, "TextOutA", 0);
  EXPECT_EQ("REV-80C (copy 1)", name->text);
  EXPECT_EQ(10, name->x);
  EXPECT_EQ(430, name->y);
  const GdiCall* time = FindCall(m, "TextOutA", 1);
  EXPECT_EQ("  2024-03-05 09:07:02", time->text);
  // The line starts left of the origin and its two leading blanks fill part of that space;
  // changing either one moves the visible time.
  EXPECT_EQ(-20, time->x);
  EXPECT_EQ(500, time->y);

  EXPECT_EQ("REV-80C (copy 1)", FindCall(m, "StartDocA")->text);
  ASSERT_EQ(1u, m.PrintedDocuments().size());
  EXPECT_EQ("REV-80C (copy 1)", m.PrintedDocuments()[0].printer);
  EXPECT_EQ(1, m.PrintedDocuments()[0].pages);
  EXPECT_TRUE(m.PrintedDocuments()[0].ended);
  EXPECT_EQ(0, m.LiveDcs());
}

TEST(TestPage, UnknownPrinterPrintsNothingAndSaysNothing) {
  MemoryMachine m;
  PrintTestPage(m, "Nobody", m.AddBitmap(308, 87), TestPageText(kLangEnglishUs));
  EXPECT_TRUE(m.PrintedDocuments().empty());
  EXPECT_TRUE(m.MessageBoxes().empty());
  // In the normal order the memory DC exists before the printer DC is requested, so the way out
  // after a failure has to release it too.
  EXPECT_EQ(0, m.LiveDcs());
}

TEST(TestPage, TextFollowsTheLanguage) {
  const std::string english = TestPageText(kLangEnglishUs);
  const std::string chinese = TestPageText(kLangChinesePrc);
  // 0x0404 is a different language id from kLangChinesePrc and gets the English text: the choice
  // is made on the full id.
  EXPECT_EQ(english, TestPageText(0x0404));
  // Position 0 means that the text must begin with these blanks and line breaks, not merely
  // contain them; they are part of the layout.
  EXPECT_EQ(0u, english.find("               .  \r\n\r\n\r\n\r\n\r\n  Congratulations !   \r\n"));
  EXPECT_NE(std::string::npos, english.find("\r\nPrinter Name:\r\n\r\n\r\n\r\n\r\n ** Test page end **\r\n"));
  EXPECT_NE(std::string::npos, chinese.find("        恭喜！      \r\n"));
  // GBK bytes of 恭喜.
  EXPECT_NE(std::string::npos, chinese.find("\xB9\xA7\xCF\xB2"));
}

class Properties : public ::testing::Test {
 protected:
  Properties() {
    mainWindow = machine.AddWindow("#32770", "");
    machine.SetTimerHandler(mainWindow, [this](unsigned id) {
      // A true result stands for the end of the program. Closing the window here lets a test check
      // both the moment and the effect.
      if (MainDialogTimer(machine, mainWindow, state, id)) {
        endedAt = machine.Now();
        machine.CloseWindow(mainWindow);
      }
    });
  }

  // The properties window of the system's printer interface, with its tabs,
  // appearing `after` ms after it was started.
  void PropertiesWindowAppears(std::uint64_t after, const std::string& title) {
    // Copies after and title, because the callbacks run once this helper has returned.
    machine.OnShellExecute([=](const ShellExecuteRecord&) {
      machine.At(machine.Now() + after, [=] {
        const Window sheet = machine.AddWindow("#32770", title);
        machine.AddWindow("Button", "OK", sheet);
        // The tab control is a child of the sheet, so it can be reached only through the window
        // that the title search found.
        tabs = machine.AddWindow("SysTabControl32", "", sheet);
      });
    });
  }

  MemoryMachine machine;
  Window mainWindow = 0;
  Window tabs = 0;
  PropertiesFollowUp state;
  std::uint64_t endedAt = 0;
};

TEST_F(Properties, StartsThePrinterInterfaceWithTheQuotedName) {
  state.m_uiLanguage = kLangEnglishUs;
  OpenPrinterProperties(machine, mainWindow, state, "REV-80C (copy 1)");
  EXPECT_EQ((std::vector<std::uint32_t>{100}), machine.Sleeps());
  ASSERT_EQ(1u, machine.ShellExecutes().size());
  const ShellExecuteRecord& run = machine.ShellExecutes()[0];
  EXPECT_EQ(mainWindow, run.owner);
  EXPECT_EQ("open", run.verb);
  EXPECT_EQ("rundll32.exe", run.file);
  // The quotes keep a name with blanks, such as this one, together as a single argument of /n.
  EXPECT_EQ("printui.dll,PrintUIEntry /p /n \"REV-80C (copy 1)\"", run.parameters);
  EXPECT_FALSE(run.hasDirectory);
  EXPECT_EQ(kSwShow, run.show);
  // Timer 2 searches ten times a second; timer 3 is the five-second limit after which the dialog
  // ends.
  EXPECT_EQ(100u, machine.TimerPeriod(mainWindow, 2));
  EXPECT_EQ(5000u, machine.TimerPeriod(mainWindow, 3));
}

TEST_F(Properties, SelectsThePortTabByTheTitleOfTheLanguage) {
  const struct {
    LangId language;
    const char* title;
  } cases[] = {{kLangChinesePrc, "REV-80C 属性"}, {kLangEnglishUs, "REV-80C Properties"}};
  for (const auto& c : cases) {
    MemoryMachine m;
    const Window main = m.AddWindow("#32770", "");
    PropertiesFollowUp s;
    s.m_uiLanguage = c.language;
    Window tabControl = 0;
    bool ended = false;
    // The |= keeps a true result from an earlier tick, which a plain assignment would lose on the
    // next one.
    m.SetTimerHandler(main, [&](unsigned id) { ended |= MainDialogTimer(m, main, s, id); });
    m.OnShellExecute([&](const ShellExecuteRecord&) {
      // 350 ms falls between two ticks of the 100 ms timer, so the first searches find nothing and
      // must simply be repeated.
      m.At(m.Now() + 350, [&] {
        const Window sheet = m.AddWindow("#32770", c.title);
        tabControl = m.AddWindow("SysTabControl32", "", sheet);
      });
    });
    OpenPrinterProperties(m, main, s, "REV-80C");
    m.RunFor(1000);
    // Exactly one message, though the run goes on for several ticks after the sheet appears:
    // success stops timer 2, otherwise the tab would be selected again and again.
    ASSERT_EQ(1u, m.SentMessages().size()) << c.title;
    EXPECT_EQ(tabControl, m.SentMessages()[0].window);
    EXPECT_EQ(0x1330u, m.SentMessages()[0].message);
    EXPECT_EQ(2u, m.SentMessages()[0].wParam);
    EXPECT_FALSE(m.IsTimerRunning(main, 2));
    EXPECT_FALSE(ended);
    EXPECT_TRUE(m.MessageBoxes().empty());
  }
}

TEST_F(Properties, EndsTheProgramFiveSecondsLater) {
  state.m_uiLanguage = kLangEnglishUs;
  PropertiesWindowAppears(300, "RIZ-58 Properties");
  OpenPrinterProperties(machine, mainWindow, state, "RIZ-58");
  // Read after the call returns, so the five seconds count from the point where the timers run.
  const std::uint64_t opened = machine.Now();
  // Runs for twice the limit: if timer 3 fired a second time, endedAt would be overwritten and the
  // next check would fail.
  machine.RunFor(10000);
  EXPECT_EQ(opened + 5000, endedAt);
  EXPECT_FALSE(machine.IsWindowOpen(mainWindow));
  EXPECT_EQ(1u, machine.SentMessages().size());
}

TEST_F(Properties, OtherLanguagesSearchForNoWindow) {
  state.m_uiLanguage = 0x0407;
  // The sheet has the English title and comes early, so a search that fell back to English would
  // find it and send a message.
  PropertiesWindowAppears(50, "RIZ-58 Properties");
  OpenPrinterProperties(machine, mainWindow, state, "RIZ-58");
  const std::uint64_t opened = machine.Now();
  machine.RunFor(10000);
  EXPECT_TRUE(machine.SentMessages().empty());
  for (const std::string& call : machine.Calls()) {
    // rfind with position 0 can match only at the start of the string, so any result but 0 means
    // that the call does not begin with FindWindow. That also covers longer names such as
    // FindWindowEx.
    EXPECT_NE(0u, call.rfind("FindWindow", 0)) << call;
  }
  EXPECT_TRUE(machine.MessageBoxes().empty());
  EXPECT_EQ(opened + 5000, endedAt);
}

TEST_F(Properties, SearchesOnEveryTickUntilTheProgramEnds) {
  // A sheet that takes more than a second still gets its port tab; one that
  // never matches is searched for until timer 3, and no box covers anything.
  const struct {
    // The second title has other bytes than " Properties" after the printer name, so an English
    // search cannot match it.
    const char* title;
    bool found;
  } cases[] = {{"RIZ-58 Properties", true}, {"RIZ-58 \xCA\xF4\xD0\xD4", false}};
  for (const auto& c : cases) {
    MemoryMachine m;
    const Window main = m.AddWindow("#32770", "");
    PropertiesFollowUp s;
    s.m_uiLanguage = kLangEnglishUs;
    std::uint64_t ended = 0;
    m.SetTimerHandler(main, [&](unsigned id) {
      if (MainDialogTimer(m, main, s, id)) ended = m.Now();
    });
    m.OnShellExecute([&](const ShellExecuteRecord&) {
      m.At(m.Now() + 3000, [&] {
        const Window sheet = m.AddWindow("#32770", c.title);
        m.AddWindow("SysTabControl32", "", sheet);
      });
    });
    OpenPrinterProperties(m, main, s, "RIZ-58");
    const std::uint64_t opened = m.Now();
    // Still before the sheet opens at 3000 ms: 29 ticks without a match have neither stopped the
    // search nor shown a box.
    m.RunFor(2900);
    EXPECT_TRUE(m.IsTimerRunning(main, 2));
    // Now at 4900 ms, after the sheet opened but before the limit. A match has stopped timer 2;
    // without one it is still searching.
    m.RunFor(2000);
    EXPECT_EQ(c.found ? 1u : 0u, m.SentMessages().size()) << c.title;
    EXPECT_EQ(!c.found, m.IsTimerRunning(main, 2)) << c.title;
    EXPECT_EQ(0u, ended);
    m.RunFor(200);
    EXPECT_TRUE(m.MessageBoxes().empty());
    EXPECT_EQ(opened + 5000, ended);
  }
}

TEST_F(Properties, OtherTimerIdsAreIgnored) {
  state.m_uiLanguage = kLangEnglishUs;
  EXPECT_FALSE(MainDialogTimer(machine, mainWindow, state, 6));
  // An unknown id returns before any system call, so other timers of the dialog can pass through
  // here without effect.
  EXPECT_TRUE(machine.Calls().empty());
}

}  // namespace
}  // namespace quorrel
