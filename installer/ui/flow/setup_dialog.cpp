/*
 * Drives the main window in a fixed sequence. OnInitDialog stores the window, runs the
 * installation dialog to its end, then either closes at once on cancel or hands m_followUp to
 * OpenPrinterProperties, after which OnTimer decides when to close. OnSysCommand and OnTimer do
 * nothing until that window is stored. EndDialog latches m_ended, so the first result stands and
 * the window is told to close only once.
 */
#include "setup_dialog.h"

#include "../resource.h"

namespace quorrel {

namespace {
constexpr std::uint32_t kBannerBackground = Rgb(0, 100, 160);
constexpr std::uint32_t kBannerText = Rgb(0, 20, 140);
}  // namespace

CHaldenPrinterDriverSetupDlg::CHaldenPrinterDriverSetupDlg(System& sys)
    : m_bannerBrush(kBannerBackground), m_config(sys), m_sys(sys) {
  m_bannerFont.height = 50;
  m_bannerFont.width = 0;
  m_bannerFont.weight = 700;
  m_bannerFont.italic = true;
  m_bannerFont.underline = true;
  m_bannerFont.face = "微软雅黑";
}

bool CHaldenPrinterDriverSetupDlg::OnInitDialog(MainDialogWindow& window) {
  m_window = &window;
  window.SetControlFont(IDC_BANNER, m_bannerFont);

  const std::string about = window.LoadStringResource(IDS_ABOUTBOX);
  if (!about.empty()) window.AppendSystemMenuItem(IDM_ABOUTBOX, about);

  m_uiLanguage = m_sys.GetUserDefaultUILanguage();
  m_followUp.m_uiLanguage = m_uiLanguage;
  window.SetWindowIcons(IDR_MAINFRAME);

  window.Minimize();

  const int result = window.RunConfigDialog(m_config);
  // OK with an m_driverKind other than 1 matches neither branch, so the main window stays open
  // with no follow-up started.
  if (result == kIdCancel) {
    EndDialog(kIdCancel);
  } else if (result == kIdOk && m_config.m_driverKind == 1) {
    OpenPrinterProperties(m_sys, window.Handle(), m_followUp,
                          m_config.m_selectedPrinter.c_str());
  }
  return true;
}

bool CHaldenPrinterDriverSetupDlg::OnSysCommand(unsigned commandId) {
  // Windows uses the low four bits of a system command id itself, so they are masked off: 0x0013 &
  // 0xFFF0 is 0x0010 and still matches.
  if ((commandId & 0xFFF0) != IDM_ABOUTBOX || m_window == nullptr) return false;
  m_window->RunAboutBox();
  return true;
}

void CHaldenPrinterDriverSetupDlg::OnTimer(unsigned id) {
  if (m_ended || m_window == nullptr) return;
  if (MainDialogTimer(m_sys, m_window->Handle(), m_followUp, id))
    EndDialog(kIdCancel);
}

ControlColours CHaldenPrinterDriverSetupDlg::OnCtlColor(int id) const {
  ControlColours colours;
  colours.bannerBrush = true;
  if (id == IDC_BANNER) {
    colours.setBackground = true;
    colours.background = kBannerBackground;
    colours.setText = true;
    colours.text = kBannerText;
  }
  return colours;
}

void CHaldenPrinterDriverSetupDlg::EndDialog(int result) {
  if (m_ended) return;
  m_ended = true;
  m_result = result;
  m_window->EndDialog(result);
}

}  // namespace quorrel
