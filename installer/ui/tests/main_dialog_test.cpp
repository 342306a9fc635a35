// The main dialog: banner, system menu, icons and colours around the
// installation dialog it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_rig.h"

namespace quorrel {
namespace {

// ------------------------------------------------------------- main dialog

TEST_F(FlowTest, MainDialogSetsUpBannerMenuAndIconsThenMinimises) {
  // The callback does nothing but cancel the installation dialog, so the checks below look at what
  // the main dialog itself leaves behind.
  RunProgram([](ConfingDialog& d, FakeDialog&) { d.OnCommand(kIdCancel, 0); });
  const FakeControl& banner = mainWindow->controls.at(IDC_BANNER);
  ASSERT_TRUE(banner.hasFont);
  EXPECT_EQ(banner.font.height, 50);
  EXPECT_EQ(banner.font.weight, 700);
  EXPECT_TRUE(banner.font.italic);
  EXPECT_TRUE(banner.font.underline);
  EXPECT_EQ(banner.font.face, "微软雅黑");
  ASSERT_EQ(mainWindow->systemMenu.size(), 1u);
  EXPECT_EQ(mainWindow->systemMenu[0].first, 16u);
  EXPECT_EQ(mainWindow->systemMenu[0].second, "关于 Quorrel(&A)...");
  EXPECT_EQ(mainWindow->icon, IDR_MAINFRAME);
  EXPECT_TRUE(mainWindow->minimized);

  // Id 16 is the one the appended menu item carries: the handler claims it and opens the About
  // box, while a system command is declined.
  EXPECT_TRUE(main->OnSysCommand(16));
  EXPECT_EQ(mainWindow->aboutBoxes, 1);
  EXPECT_FALSE(main->OnSysCommand(0xF060));  // SC_CLOSE: default handling

  const ControlColours banner_colours = main->OnCtlColor(IDC_BANNER);
  EXPECT_EQ(banner_colours.background, Rgb(0, 100, 160));
  EXPECT_EQ(banner_colours.text, Rgb(0, 20, 140));
  EXPECT_TRUE(banner_colours.bannerBrush);
  // Id 0 is what SetupDialogProc passes for the dialog's own surface: it gets the banner brush,
  // and its text colour is left as it was.
  const ControlColours dialog_colours = main->OnCtlColor(0);
  EXPECT_TRUE(dialog_colours.bannerBrush);
  EXPECT_FALSE(dialog_colours.setText);
  EXPECT_EQ(main->m_bannerBrush, Rgb(0, 100, 160));
}

}  // namespace
}  // namespace quorrel
