/*
 * Runs the installation configuration dialog: it fills the controls, reacts to commands and
 * timers, and installs the chosen driver. OnInitDialog must come first, since it stores the
 * control interface that the other handlers work through. Choices travel between controls and
 * members through DoDataExchange, pulled before an installation and pushed after detection or a
 * port change. A printer installation runs to its end inside one handler and closes the dialog,
 * while a serial one leaves it open and relies on timers. EndDialog is the single way out and
 * fixes the result once.
 */
#include "confing_dialog.h"

#include <cstdio>

#include "../resource.h"
#include "quorrel/language.h"
#include "quorrel/test_page.h"
#include "quorrel/usb_ports.h"

namespace quorrel {

std::string g_lastUsbPortText;

namespace {

constexpr int kBnClicked = 0;
constexpr int kStnDblClk = 1;

constexpr unsigned kTimerSerialDone = 1;
// Handled and killed here, but not started here; the id is shared with the serial driver code.
constexpr unsigned kTimerSerialWatch = kSerialWatchTimerId;
constexpr unsigned kTimerCheckUsb = 3;
constexpr unsigned kTimerUsbLabel = 6;

constexpr unsigned kSerialDoneMs = 5000;
constexpr unsigned kCheckUsbMs = 2000;
// The USB port is searched again twice a second while the dialog is open.
constexpr unsigned kUsbLabelMs = 500;
constexpr unsigned kBeforeTestPageMs = 511;

constexpr std::uint32_t kUsbPortTextColour = Rgb(180, 40, 40);

// A radio group: its buttons in group order.
struct RadioGroup {
  int first;
  int last;
};
constexpr RadioGroup kOsGroup = {IDC_OS_WIN10, IDC_OS_WIN8};
constexpr RadioGroup kKindGroup = {IDC_KIND_SERIAL, IDC_KIND_PRINTER};
constexpr RadioGroup kModelGroup = {IDC_MODEL_RIZ58, IDC_MODEL_VUR76C};
constexpr RadioGroup kInterfaceGroup = {IDC_IF_USB, IDC_IF_OTHER};

// Pull: the position of the checked button, -1 when none is checked.
// Push: checks the button at `value` and clears the others.
void ExchangeRadio(DialogControls& c, bool save, RadioGroup group, int& value) {
  if (save) {
    value = -1;
    for (int id = group.first; id <= group.last; ++id)
      if (c.IsChecked(id)) {
        value = id - group.first;
        break;
      }
  } else {
    for (int id = group.first; id <= group.last; ++id)
      c.SetChecked(id, id - group.first == value);
  }
}

void ExchangeText(DialogControls& c, bool save, int id, std::string& value) {
  if (save)
    value = c.GetControlText(id);
  else
    c.SetControlText(id, value);
}

void ExchangeCheck(DialogControls& c, bool save, int id, int& value) {
  if (save)
    value = c.IsChecked(id) ? 1 : 0;
  else
    c.SetChecked(id, value != 0);
}

// English captions, set one by one over the Chinese ones of the template.
struct Caption {
  int id;
  const char* english;
};
const Caption kEnglishCaptions[] = {
    {IDC_GROUP_OS, "Select Windows OS"},
    {IDC_GROUP_KIND, "Select Install Port"},
    {IDC_KIND_SERIAL, "Install USB Virtual Serial Port Driver"},
    {IDC_KIND_PRINTER, "Select POS-Printer Type"},
    {IDC_GROUP_MODEL, "Select Printer Series"},
    {IDC_SET_DEFAULT, "Set Default Printer"},
    {IDC_INSTALL, "Install Now"},
    {IDC_EXIT, "Cancel"},
    {IDC_CHECK_USB, "Check USB Port"},
    {IDC_REMARK, "*Remarks: \"C\" means item with cutter"},
    {IDC_INTERFACE_LABEL, "Printer Interface :"},
    {IDC_IF_OTHER, "Other"},
    {IDC_GROUP_OS, "Select Windows OS"},
};

// The OS names after which the USB "Linked" value is no longer read and the
// name is marked with ",1".
const char* const kNewerWindows[] = {"Windows 8", "Windows 8.1", "Windows 10",
                                     "Windows 10.1"};

const char kHiddenKey[] = "QrL";
const unsigned char kHiddenScrambled[kHiddenMessageLength] = {
    0x05, 0x1A, 0x2D, 0x3F, 0x19, 0x6C, 0x28, 0x1D, 0x39, 0x71, 0x14, 0x23, 0x23,
    0x52, 0x3F, 0x34, 0x06, 0x38, 0x38, 0x1C, 0x2B, 0x71, 0x07, 0x3F, 0x71, 0x07,
    0x3C, 0x7F, 0x52, 0x04, 0x30, 0x02, 0x3C, 0x28, 0x52, 0x3C, 0x23, 0x1B, 0x22,
    0x25, 0x1B, 0x22, 0x36, 0x5E, 0x6C, 0x37, 0x00, 0x25, 0x34, 0x1C, 0x28, 0x70};

// Text beyond 511 bytes is cut off.
std::string Format(const char* format, const char* a, const char* b,
                   const char* c) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

}  // namespace

// Both translations must take their three strings in the same order: name, architecture, name.
std::string DetectedOsText(LangId language, const char* osName, const char* architecture) {
  return Format(ByLanguage(language, "您正使用的是%s %s系统。\n推荐选择%s进行安装。",
                           "You are using %s %s OS.\nPlease select %s to install."),
                osName, architecture, osName);
}

// XORs each byte with the key character at its index modulo 3, so the key repeats along the text.
// The table holds no terminator; it is added after the loop.
std::string UnscrambleHiddenMessage() {
  char text[kHiddenMessageLength + 1];
  for (int i = 0; i < kHiddenMessageLength; ++i)
    text[i] = static_cast<char>(kHiddenScrambled[i] ^ kHiddenKey[i % 3]);
  text[kHiddenMessageLength] = '\0';
  return text;
}

// The installer gets the parameter and not m_sys, which is declared later and therefore not yet
// bound at that point.
ConfingDialog::ConfingDialog(System& sys)
    : m_installer(sys), m_usbPortLabel(IDC_USB_PORT), m_sys(sys) {
  m_labelFont.height = 12;
  m_labelFont.width = 0;
  m_labelFont.weight = 700;
  m_labelFont.italic = false;
  m_labelFont.underline = true;
  m_labelFont.face = "宋体";
  m_uiLanguage = sys.GetUserDefaultUILanguage();
}

bool ConfingDialog::OnInitDialog(DialogControls& controls) {
  m_controls = &controls;
  // Needs m_controls, set just above; without it the exchange returns at once. This puts the
  // members' default choices into the controls.
  UpdateData(false);  // what the framework's initialisation does first
  m_logo = controls.LoadBitmapResource(IDB_LOGO);
  m_testPageText = TestPageText(m_uiLanguage);

  m_dblClickCount = 0;
  const PackageKind kind = SettlePackageKind(m_sys);
  m_packageKind = kind;
  const auto shown = ModelsShown(kind);
  // Relies on the model buttons having consecutive ids in the order of the model indexes.
  for (int i = 0; i < kModelCount; ++i)
    controls.ShowControl(IDC_MODEL_RIZ58 + i, shown[i]);

  controls.AddNotifyStyle(IDC_OS_TEXT);
  controls.SetControlFont(IDC_REMARK, m_labelFont);
  controls.SetControlFont(m_usbPortLabel, m_labelFont);

  // The Chinese interface keeps the captions of the template.
  if (!IsChineseUi(m_uiLanguage)) {
    for (const Caption& c : kEnglishCaptions)
      controls.SetControlText(c.id, c.english);
    controls.SetCaption("Install Configuration");
  }

  // A separate installer object does the detection; m_installer is first used when Install is
  // pressed.
  CDriverInstaller detector(m_sys);
  const char* architecture = "";
  const char* osName = "";
  detector.DetectSystem(architecture, osName);
  m_architecture = architecture;
  // Kept as a string of its own because MarkNewerWindows later appends to it.
  m_osName = osName;

  m_osText = DetectedOsText(m_uiLanguage, osName, architecture);
  m_osChoice = detector.PreselectOsChoice(osName);

  m_sys.SetTimer(controls.Handle(), kTimerUsbLabel, kUsbLabelMs);
  // Second push, now with the detected OS text and the preselected OS row.
  UpdateData(false);
  return true;
}

// A pull overwrites every member listed here, including the two label texts, and sets a radio
// member to -1 when its group has no checked button. Before OnInitDialog it does nothing.
void ConfingDialog::DoDataExchange(bool save) {
  if (m_controls == nullptr) return;
  DialogControls& c = *m_controls;
  ExchangeRadio(c, save, kOsGroup, m_osChoice);
  ExchangeRadio(c, save, kKindGroup, m_driverKind);
  ExchangeRadio(c, save, kModelGroup, m_model);
  ExchangeText(c, save, IDC_OS_TEXT, m_osText);
  ExchangeCheck(c, save, IDC_SET_DEFAULT, m_setDefault);
  ExchangeRadio(c, save, kInterfaceGroup, m_interface);
  ExchangeText(c, save, m_usbPortLabel, m_usbPortText);
}

void ConfingDialog::OnCommand(int id, int notifyCode) {
  if (m_ended || m_controls == nullptr) return;
  // While an installation runs, the only commands that can still arrive come
  // through the message loop of a message box without owner: Enter, Escape
  // and the close box.  The installation ends the dialog itself.
  if (m_installing) return;
  // These ids are handled before the click filter below: the double click on the OS text has code
  // 1 and would be dropped there, and Enter and Escape count whatever their code.
  switch (id) {
    case kIdOk:
      OnOK();
      return;
    case kIdCancel:
      OnCancel();
      return;
    case IDC_OS_TEXT:
      if (notifyCode == kStnDblClk) OnStnDblclickOsText();
      return;
    default:
      break;
  }
  if (notifyCode != kBnClicked) return;
  switch (id) {
    case IDC_EXIT:
      OnBnClickedExit();
      break;
    case IDC_KIND_SERIAL:
      OnBnClickedSerialKind();
      break;
    case IDC_KIND_PRINTER:
      OnBnClickedPrinterKind();
      break;
    case IDC_INSTALL:
      OnBnClickedInstall();
      break;
    case IDC_CHECK_USB:
      OnBnClickedCheckUsb();
      break;
    default:  // the USB interface button and everything else: nothing
      break;
  }
}

void ConfingDialog::OnOK() {
  // The members must be current before the dialog ends, because they are what remains of the
  // user's choices.
  UpdateData(true);
  EndDialog(kIdOk);
}

void ConfingDialog::OnCancel() { EndDialog(kIdCancel); }

void ConfingDialog::OnBnClickedExit() { EndDialog(kIdCancel); }

// The range runs from 1011 to 1018: the seven model buttons and the default printer check box.
void ConfingDialog::OnBnClickedSerialKind() {
  EnableControls(IDC_MODEL_RIZ58, IDC_SET_DEFAULT, false);
}

void ConfingDialog::OnBnClickedPrinterKind() {
  EnableControls(IDC_MODEL_RIZ58, IDC_SET_DEFAULT, true);
}

void ConfingDialog::OnBnClickedInstall() {
  UpdateData(true);
  // An empty model group pulls as -1. The test also keeps the index into m_modelNames within
  // range.
  if (m_model < 0 || m_model >= kModelCount) {
    Ask("请选择一个打印机型号！", "Please select a printer series !", kMbOk);
    return;
  }
  m_selectedPrinter = m_installer.m_modelNames[m_model];
  const Window window = m_controls->Handle();

  // The serial path does not set m_installing, so the dialog stays usable. Install is disabled
  // until the timer fires five seconds later, and m_comBefore is kept for the watch timer's
  // handler.
  if (m_driverKind == 0) {
    BeginSerialDriverInstall(m_sys, window, m_architecture.c_str(), m_comBefore);
    m_controls->EnableControl(IDC_INSTALL, false);
    m_sys.SetTimer(window, kTimerSerialDone, kSerialDoneMs);
    return;
  }

  // Never cleared again: each path below ends the dialog.
  m_installing = true;
  // The range ends at 1019, so it takes in the Install button as well.
  EnableControls(IDC_MODEL_RIZ58, IDC_INSTALL, false);
  m_controls->EnableControl(IDC_EXIT, false);
  m_controls->EnableControl(IDC_CHECK_USB, false);
  // Must precede the port search, because it may set g_skipLinkedCheck.
  MarkNewerWindows();

  char port[16] = "USB00X";
  // With "Other" selected the search is not even run. That choice and a failed search both end in
  // LPT1:, so a missing USB printer does not stop the installation.
  if (m_interface == 1 || !FindUsbPrinterPort(m_sys, port))
    std::snprintf(port, sizeof port, "%s", "LPT1:");

  const bool installed =
      m_installer.InstallPrinter(m_osChoice, m_model, m_setDefault != 0, port);
  if (!installed) {
    Ask("安装失败！", "Install Failed ! ", kMbOk);
    EndDialog(kIdCancel);
    return;
  }

  // The first letter tells the LPT1: fallback from a USB port name and decides which question
  // follows.
  if (port[0] == 'L') {
    const int answer = Ask("安装成功！\n是否要对打印机进行端口设置？",
                           "Succeed !\nDo you want to configure printer now?",
                           kMbYesNo);
    if (answer == kIdYes) {
      // Replaces the model name stored at the start with the name of the printer just created.
      // From this method, kIdOk is returned only for this Yes.
      m_selectedPrinter = m_installer.m_printerName;
      EndDialog(kIdOk);
    } else {
      // Cancel does not mean failure here: the printer is installed, but no port setup is wanted.
      EndDialog(kIdCancel);
    }
    return;
  }

  const int answer = Ask("安装成功！\n是否要打印测试页？",
                         "Succeed !\nDo you want to printing test page?", kMbYesNo);
  if (answer == kIdYes) {
    m_sys.Sleep(kBeforeTestPageMs);
    PrintTestPage(m_sys, m_installer.m_printerName.c_str(), m_logo,
                  m_testPageText.c_str());
  }
  // Reached with or without a test page; both end as Cancel although the installation succeeded.
  EndDialog(kIdCancel);
}

void ConfingDialog::OnBnClickedCheckUsb() {
  // Gives the button back after two seconds; until then it cannot be pressed again.
  m_sys.SetTimer(m_controls->Handle(), kTimerCheckUsb, kCheckUsbMs);
  m_controls->EnableControl(IDC_CHECK_USB, false);
  // The report takes only the System, so the language reaches it through this global, which has to
  // be set before the call.
  g_reportLanguage = m_uiLanguage;
  m_sys.OutputDebugStringA(m_osName.c_str());
  MarkNewerWindows();
  ReportUsbPrinterPorts(m_sys);
}

void ConfingDialog::OnStnDblclickOsText() {
  // The first four double clicks only count. The fifth shows the message and the count starts
  // again, so the tenth shows it once more. No time limit applies between them.
  if (++m_dblClickCount < 5) return;
  const std::string text = UnscrambleHiddenMessage();
  m_sys.MessageBoxA(m_controls->Handle(), text.c_str(), kMessageCaption, kMbOk);
  m_dblClickCount = 0;
}

void ConfingDialog::OnTimer(unsigned id) {
  if (m_ended || m_controls == nullptr) return;
  const Window window = m_controls->Handle();
  switch (id) {
    case kTimerSerialDone:
      m_controls->EnableControl(IDC_INSTALL, true);
      m_controls->EnableControl(IDC_EXIT, true);
      m_controls->EnableControl(IDC_CHECK_USB, true);
      EnableControls(IDC_MODEL_RIZ58, IDC_SET_DEFAULT, true);
      // A Windows timer repeats until killed; this one should fire once.
      m_sys.KillTimer(window, kTimerSerialDone);
      break;
    case kTimerSerialWatch:
      WatchSerialDriverInstaller(m_sys, window, m_uiLanguage, m_comBefore,
                                 m_comAfter);
      break;
    case kTimerCheckUsb:
      // Inside an installation's message box the button stays disabled:
      // the dialog is about to close.
      if (!m_installing) m_controls->EnableControl(IDC_CHECK_USB, true);
      m_sys.KillTimer(window, kTimerCheckUsb);
      break;
    case kTimerUsbLabel:
      RefreshUsbPortLabel();
      break;
    default:
      break;
  }
}

// Only the text colour is answered, and only for the port label: 180, 40, 40 packs to 0x002828B4.
// Other controls get the default answer.
ControlColours ConfingDialog::OnCtlColor(int id) const {
  ControlColours colours;
  if (id == m_usbPortLabel) {
    colours.setText = true;
    colours.text = kUsbPortTextColour;
  }
  return colours;
}

void ConfingDialog::EnableControls(int first, int last, bool enable) {
  for (int id = first; id <= last; ++id) m_controls->EnableControl(id, enable);
}

// A marked name no longer matches the list, so a repeated call changes nothing: "Windows 10"
// becomes "Windows 10,1" once. Names outside the list leave the flag as it is.
void ConfingDialog::MarkNewerWindows() {
  for (const char* name : kNewerWindows) {
    if (m_osName == name) {
      g_skipLinkedCheck = true;
      m_osName += ",1";
      m_sys.OutputDebugStringA(m_osName.c_str());
      return;
    }
  }
}

// Shows the port of the first USB printer in label 1039.  The controls are
// refreshed from the members only when the port changed; that also puts back
// the radio and check values last pulled, as the refresh always has.
void ConfingDialog::RefreshUsbPortLabel() {
  char text[16] = "USB00X";
  // Set on each tick, so after the first half second the flag is on for whatever Windows was
  // detected.
  g_skipLinkedCheck = true;
  // The result is not tested: the label shows whatever the buffer holds after the call.
  FindUsbPrinterPort(m_sys, text);
  m_usbPortText = text;
  if (m_usbPortText != g_lastUsbPortText) {
    g_lastUsbPortText = m_usbPortText;
    UpdateData(false);
  }
}

// Ends the modal dialog.  The window and its timers go with it.
void ConfingDialog::EndDialog(int result) {
  if (m_ended) return;
  // Set before the window is told to close, so that messages arriving meanwhile are dropped by
  // OnCommand and OnTimer. A second call returns above, and the first result stands.
  m_ended = true;
  m_result = result;
  const Window window = m_controls->Handle();
  for (unsigned id : {kTimerSerialDone, kTimerSerialWatch, kTimerCheckUsb,
                      kTimerUsbLabel})
    m_sys.KillTimer(window, id);
  m_controls->EndDialog(result);
}

int ConfingDialog::Ask(const char* chinese, const char* english, unsigned type) {
  return m_sys.MessageBoxA(m_controls->Handle(),
                           ByLanguage(m_uiLanguage, chinese, english),
                           kMessageCaption, type);
}

}  // namespace quorrel
