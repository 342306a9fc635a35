// The unattended mode's output on Windows: the console of the process that
// started the program, and (for an installation) the log file, which the
// portable RunUnattended writes through the system.
#include "quiet_output.h"

#include <windows.h>

#include "quorrel/system_win32.h"

namespace quorrel {

namespace {

void WriteLine(HANDLE handle, const std::string& line) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The parent's console, when there is one.  Output the parent redirected
// (to a file or a pipe) is inherited as the standard output and wins.
HANDLE OpenConsole() {
  const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  const HANDLE inherited = GetStdHandle(STD_OUTPUT_HANDLE);
  if (inherited != nullptr && inherited != INVALID_HANDLE_VALUE) return inherited;
  if (!attached) return nullptr;
  return CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string TempFolder() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  return length && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

}  // namespace

int RunUnattended(const QuietCommand& command) {
  const HANDLE console = OpenConsole();
  return RunUnattended(Win32System(), command, TempFolder(),
                       [&](const std::string& line) { WriteLine(console, line); });
}

}  // namespace quorrel
