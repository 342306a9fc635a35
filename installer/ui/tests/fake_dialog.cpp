/*
 * Plays a dialog window for the tests with a map of control states keyed by id, which the dialog
 * code changes and the tests read back. A layout call has to fill the map first, because controls
 * are looked up with at(), which throws for an unknown id. A click updates the checked state and
 * then goes to the dialog as a command. For the nested installation dialog, a second window is
 * laid out, connected to its timers, initialised and handed to the scripted user actions.
 */
#include "fake_dialog.h"

#include <stdexcept>

namespace quorrel {

namespace {
// Entries that share a nonzero group exclude each other when one is clicked.
struct TemplateControl {
  int id;
  const char* text;
  bool visible;
  int group;
};

// Template 135 in template order.
const TemplateControl kConfigTemplate[] = {
    {IDC_GROUP_OS, "选择您的操作系统", true, 0},
    {IDC_OS_WIN10, "Windows 10", true, IDC_OS_WIN10},
    {IDC_OS_WINXP, "Windows XP", true, IDC_OS_WIN10},
    {IDC_OS_WIN2003, "Windows 2003", true, IDC_OS_WIN10},
    {IDC_OS_VISTA, "Windows Vista", true, IDC_OS_WIN10},
    {IDC_OS_WIN7, "Windows 7", true, IDC_OS_WIN10},
    {IDC_OS_WIN8, "Windows 8/8.1", true, IDC_OS_WIN10},
    {IDC_OS_TEXT, "Static", true, 0},
    {IDC_GROUP_KIND, "安装驱动类型", false, 0},
    {IDC_KIND_SERIAL, "安装USB虚拟串口驱动", false, IDC_KIND_SERIAL},
    {IDC_KIND_PRINTER, "安装普通打印机驱动", false, IDC_KIND_SERIAL},
    {IDC_GROUP_MODEL, "选择您的打印机类型", true, 0},
    {IDC_MODEL_RIZ58, "RIZ-58", true, IDC_MODEL_RIZ58},
    {IDC_MODEL_RIZ58C, "RIZ-58C", true, IDC_MODEL_RIZ58},
    {IDC_MODEL_REV80, "REV-80", true, IDC_MODEL_RIZ58},
    {IDC_MODEL_REV80C, "REV-80C", true, IDC_MODEL_RIZ58},
    {IDC_MODEL_DUV90, "DUV-90", false, IDC_MODEL_RIZ58},
    {IDC_MODEL_VUR76, "VUR-76", true, IDC_MODEL_RIZ58},
    {IDC_MODEL_VUR76C, "VUR-76C", true, IDC_MODEL_RIZ58},
    {IDC_SET_DEFAULT, "是否设置成默认打印机", true, 0},
    {IDC_INSTALL, "开始安装", true, 0},
    {IDC_EXIT, "退出", true, 0},
    {IDC_CHECK_USB, "检测USB端口", true, 0},
    {IDC_REMARK, "*说明：后缀字母“C”表示带切刀机型", true, 0},
    {IDC_INTERFACE_LABEL, "打印机接口 :", true, 0},
    {IDC_IF_USB, "USB", true, IDC_IF_USB},
    {IDC_IF_OTHER, "其它", true, IDC_IF_USB},
    {IDC_USB_PORT, "USB00X", true, 0},
    {IDC_GROUP_USB, "USB Check", true, 0},
};
}  // namespace

FakeDialog::FakeDialog(MemoryMachine& m, const std::string& title)
    : machine(m), window(m.AddWindow("#32770", title)), caption(title) {}

void FakeDialog::LayOutConfigTemplate() {
  for (const TemplateControl& t : kConfigTemplate) {
    // Fields the table does not give keep their defaults, so after layout everything is enabled
    // and no radio button is checked until the dialog's initialisation does it.
    FakeControl c;
    c.text = t.text;
    c.visible = t.visible;
    c.radioGroup = t.group;
    controls[t.id] = c;
  }
}

void FakeDialog::LayOutMainTemplate() {
  FakeControl banner;
  banner.text = "Quorrel V8.01";
  controls[IDC_BANNER] = banner;
  strings[IDS_ABOUTBOX] = "关于 Quorrel(&A)...";
}

void FakeDialog::Click(ConfingDialog& dialog, int id) {
  FakeControl& c = controls.at(id);
  // Throwing stops a test that clicks what a user could not, instead of letting it pass for the
  // wrong reason.
  if (!c.visible || !c.enabled) throw std::logic_error("control cannot be clicked");
  if (c.radioGroup != 0) {
    for (auto& entry : controls)
      if (entry.second.radioGroup == c.radioGroup) entry.second.checked = false;
    c.checked = true;
  } else if (id == IDC_SET_DEFAULT) {
    c.checked = !c.checked;
  }
  // Sent last, so that a handler asking for checked buttons already sees the new choice.
  dialog.OnCommand(id, 0);
}

void FakeDialog::DoubleClick(ConfingDialog& dialog, int id) {
  // A static with the notify style reports the first click as a click and
  // the second as a double click.
  if (!controls.at(id).notify) return;
  dialog.OnCommand(id, 0);
  dialog.OnCommand(id, 1);
}

int FakeDialog::CheckedInGroup(int first) const {
  for (const auto& entry : controls)
    if (entry.second.radioGroup == first && entry.second.checked) return entry.first;
  return 0;
}

void FakeDialog::SetControlText(int id, const std::string& text) {
  controls.at(id).text = text;
  // Repeats are kept, so tests can check both the order and the number of writes.
  textsSet.push_back(id);
}

void FakeDialog::SetControlFont(int id, const FontSpec& font) {
  controls.at(id).font = font;
  controls.at(id).hasFont = true;
}

void FakeDialog::EndDialog(int result) {
  endResult = result;
  // Counted because endResult alone cannot show that a dialog was ended twice.
  ++endCount;
}

Bitmap FakeDialog::LoadBitmapResource(int id) {
  if (id != IDB_LOGO) return 0;
  // Created on first use and then reused, so tests can compare this one handle with the bitmap
  // drawn on the page.
  if (logo == 0) logo = machine.AddBitmap(308, 87);
  return logo;
}

std::string FakeDialog::LoadStringResource(int id) {
  auto it = strings.find(id);
  return it == strings.end() ? std::string() : it->second;
}

void FakeDialog::AppendSystemMenuItem(unsigned commandId, const std::string& text) {
  systemMenu.emplace_back(commandId, text);
}

int FakeDialog::RunConfigDialog(ConfingDialog& dialog) {
  if (configWindow == nullptr) throw std::logic_error("no window for the dialog");
  configWindow->LayOutConfigTemplate();
  // Connected before initialisation, which starts timers.
  machine.SetTimerHandler(configWindow->window,
                          [&dialog](unsigned id) { dialog.OnTimer(id); });
  dialog.OnInitDialog(*configWindow);
  if (userActions) userActions(dialog, *configWindow);
  // A real modal call returns only after the dialog has ended, so actions that leave it open are
  // an error in the test.
  if (!dialog.Ended()) throw std::logic_error("the dialog did not end");
  machine.CloseWindow(configWindow->window);
  return dialog.Result();
}

}  // namespace quorrel
