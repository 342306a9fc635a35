// A dialog window for the flow tests: a table of controls that starts as the
// resource template lays it out and records what the controller does to it.
// Timers and message boxes go through the MemoryMachine like the engine's.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quorrel/memory_machine.h"
#include "resource.h"
#include "setup_dialog.h"

namespace quorrel {

struct FakeControl {
  std::string text;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  bool notify = false;
  bool hasFont = false;
  FontSpec font;
  int radioGroup = 0;  // id of the group's first button; 0 for none
};

class FakeDialog : public MainDialogWindow {
 public:
  FakeDialog(MemoryMachine& machine, const std::string& title);

  // The controls of template 135 / template 102.
  void LayOutConfigTemplate();
  void LayOutMainTemplate();

  // What a user can do: a click on a visible, enabled button (a radio button
  // checks itself and clears its group first, as an automatic one does).
  void Click(ConfingDialog& dialog, int id);
  void DoubleClick(ConfingDialog& dialog, int id);
  bool Enabled(int id) const { return controls.at(id).enabled; }
  bool Visible(int id) const { return controls.at(id).visible; }
  bool Checked(int id) const { return controls.at(id).checked; }
  const std::string& Text(int id) const { return controls.at(id).text; }
  // The checked radio button of a group, 0 when none.
  int CheckedInGroup(int first) const;

  // ----- MainDialogWindow -----
  Window Handle() override { return window; }
  void EnableControl(int id, bool enable) override { controls.at(id).enabled = enable; }
  void ShowControl(int id, bool show) override { controls.at(id).visible = show; }
  void SetControlText(int id, const std::string& text) override;
  std::string GetControlText(int id) override { return controls.at(id).text; }
  void SetChecked(int id, bool checked) override { controls.at(id).checked = checked; }
  bool IsChecked(int id) override { return controls.at(id).checked; }
  void AddNotifyStyle(int id) override { controls.at(id).notify = true; }
  void SetControlFont(int id, const FontSpec& font) override;
  void SetCaption(const std::string& text) override { caption = text; }
  void EndDialog(int result) override;
  Bitmap LoadBitmapResource(int id) override;

  std::string LoadStringResource(int id) override;
  void AppendSystemMenuItem(unsigned commandId, const std::string& text) override;
  void SetWindowIcons(int iconId) override { icon = iconId; }
  void Minimize() override { minimized = true; }
  int RunConfigDialog(ConfingDialog& dialog) override;
  void RunAboutBox() override { ++aboutBoxes; }

  MemoryMachine& machine;
  Window window;
  std::map<int, FakeControl> controls;
  std::vector<int> textsSet;  // control ids in the order their text was set
  std::string caption;
  std::map<int, std::string> strings;  // string resources
  std::vector<std::pair<unsigned, std::string>> systemMenu;
  int icon = 0;
  bool minimized = false;
  int aboutBoxes = 0;
  int endResult = 0;
  int endCount = 0;
  Bitmap logo = 0;

  // The installation dialog run by RunConfigDialog: its window and what the
  // user does in it once it is initialised.
  FakeDialog* configWindow = nullptr;
  std::function<void(ConfingDialog&, FakeDialog&)> userActions;
};

}  // namespace quorrel
