// What the portable dialog controllers may do to the window they run in.
//
// The Win32 dialog procedures implement these on a real dialog (HWND) and
// forward every message to the controller; the tests implement them on a
// small table of controls.  Timers, message boxes and sleeps are not here:
// the controllers take those from the machine's `System`, like the engine.
#pragma once

#include <cstdint>
#include <string>

#include "quorrel/system.h"

namespace quorrel {

// A font as CreateFontA takes it; the platform layer creates and owns it.
struct FontSpec {
  int height = 0;
  int width = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  int charSet = 1;  // DEFAULT_CHARSET
  std::string face;
};

// An RGB colour in the COLORREF layout 0x00BBGGRR.
constexpr std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint32_t>(r | (g << 8) | (b << 16));
}

// What a control-colour message answers.  Absent fields keep the default.
struct ControlColours {
  bool setText = false;
  std::uint32_t text = 0;
  bool setBackground = false;
  std::uint32_t background = 0;
  bool bannerBrush = false;  // paint with the main dialog's banner brush
};

// The controls of one dialog, addressed by control id.
class DialogControls {
 public:
  virtual ~DialogControls() = default;

  // The dialog window itself (owner of message boxes, target of timers).
  virtual Window Handle() = 0;

  virtual void EnableControl(int id, bool enable) = 0;
  virtual void ShowControl(int id, bool show) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual std::string GetControlText(int id) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual bool IsChecked(int id) = 0;
  // Adds SS_NOTIFY to a static so that it reports clicks and double clicks.
  virtual void AddNotifyStyle(int id) = 0;
  virtual void SetControlFont(int id, const FontSpec& font) = 0;
  virtual void SetCaption(const std::string& text) = 0;
  // Ends the modal dialog with IDOK or IDCANCEL.
  virtual void EndDialog(int result) = 0;
  // Loads a bitmap resource (0 when it cannot be loaded).
  virtual Bitmap LoadBitmapResource(int id) = 0;
};

}  // namespace quorrel
