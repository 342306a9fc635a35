// The real machine: the Win32 implementation of `System` (Windows builds
// only, target quorrel_system_win32).  One process-wide instance.
//
//   quorrel::System& sys = quorrel::Win32System();
//   quorrel::CDriverInstaller installer(sys);
//
// Window, Dc and Bitmap values are the HWND, HDC and HBITMAP cast to integers,
// so the dialogs can pass their own handles (reinterpret_cast).
#pragma once

#include "quorrel/system.h"

namespace quorrel {

System& Win32System();

}  // namespace quorrel
