// The machine's windows, message boxes and shell: windows found by class and
// title ignoring case, boxes that stay up while timers fire, and the record
// of ShellExecuteA and SendMessageA.
#include "machine_state.h"

#include <iterator>
#include <utility>

namespace quorrel {

using namespace memory;

// A null class name or title matches every window. A closed window never matches, although its
// record is kept.
bool MemoryMachine::State::WindowMatches(const Win& win, const char* className,
                                         const char* title) const {
  return win.open && (!className || SameText(win.className, className)) &&
         (!title || SameText(win.title, title));
}

// ---------- setting up and reading back ----------

Window MemoryMachine::AddWindow(const std::string& className,
                                const std::string& title, Window parent) {
  const Window window = s_->NewHandle();
  s_->windows[window] = State::Win{className, title, parent, true};
  // The searches walk this list, so among several matches the window created first wins.
  s_->windowOrder.push_back(window);
  return window;
}

// Closes a window together with its descendants. The record stays with open set to false, so an
// old handle can still be asked about, and closing it again does nothing.
void MemoryMachine::CloseWindow(Window window) {
  auto it = s_->windows.find(window);
  if (it == s_->windows.end() || !it->second.open) return;
  it->second.open = false;
  for (auto timer = s_->timers.begin(); timer != s_->timers.end();) {
    // Timers are keyed by window and a second value. The loop moves on through the iterator that
    // erase returns, since the erased one can no longer be advanced.
    timer = timer->first.first == window ? s_->timers.erase(timer) : std::next(timer);
  }
  for (Window child : s_->windowOrder) {
    // The recursion reaches grandchildren too. It changes neither windowOrder nor the set of
    // window records, so this loop stays valid while it runs.
    if (s_->windows[child].parent == window) CloseWindow(child);
  }
}

bool MemoryMachine::IsWindowOpen(Window window) const {
  auto it = s_->windows.find(window);
  return it != s_->windows.end() && it->second.open;
}

void MemoryMachine::OnMessageBox(std::function<int(const MessageBoxRecord&)> handler) {
  s_->messageBoxHandler = std::move(handler);
}

// At 0 a box returns without running the clock, so no timer fires inside it.
void MemoryMachine::SetMessageBoxDwell(std::uint64_t milliseconds) {
  s_->messageBoxDwell = milliseconds;
}

void MemoryMachine::OnShellExecute(
    std::function<void(const ShellExecuteRecord&)> handler) {
  s_->shellExecuteHandler = std::move(handler);
}

const std::vector<MessageBoxRecord>& MemoryMachine::MessageBoxes() const {
  return s_->messageBoxes;
}

const std::vector<ShellExecuteRecord>& MemoryMachine::ShellExecutes() const {
  return s_->shellExecutes;
}

const std::vector<SentMessageRecord>& MemoryMachine::SentMessages() const {
  return s_->sentMessages;
}

// ---------- System ----------

int MemoryMachine::MessageBoxA(Window owner, const char* text,
                               const char* caption, unsigned type) {
  MessageBoxRecord record{owner, Text(text), Text(caption), type};
  // The box is recorded before the timers run, so code called from them already sees it. The
  // handler later gets the local record, because a nested box may grow the vector and move its
  // elements.
  s_->messageBoxes.push_back(record);
  s_->Log("MessageBoxA", text);
  // The box's own message loop runs until the user answers: timers keep
  // firing (nested inside the caller) while it is up.
  if (s_->messageBoxDwell) RunFor(s_->messageBoxDwell);
  if (s_->messageBoxHandler) return s_->messageBoxHandler(record);
  // Without a handler the answer is No for a Yes/No box and OK for the others. The mask drops the
  // icon and option bits: 0x24, a Yes/No box with a question icon, is reduced to 4.
  return (type & 0xF) == kMbYesNo ? kIdNo : kIdOk;
}

void MemoryMachine::ShellExecuteA(Window owner, const char* verb, const char* file,
                                  const char* parameters, const char* directory,
                                  int show) {
  s_->Log("ShellExecuteA", file);
  ShellExecuteRecord record;
  record.owner = owner;
  record.verb = Text(verb);
  record.file = Text(file);
  record.parameters = Text(parameters);
  // This flag, like hasDirectory, keeps a null pointer distinguishable from an empty string after
  // the conversion to text.
  record.hasParameters = parameters != nullptr;
  record.directory = Text(directory);
  record.hasDirectory = directory != nullptr;
  record.show = show;
  s_->shellExecutes.push_back(record);
  if (s_->shellExecuteHandler) s_->shellExecuteHandler(record);
}

Window MemoryMachine::FindWindowA(const char* className, const char* title) {
  s_->Log("FindWindowA", title);
  for (Window window : s_->windowOrder) {
    const State::Win& win = s_->windows[window];
    // Top-level windows have parent 0; a child is not found here even if its class and title
    // match.
    if (win.parent == 0 && s_->WindowMatches(win, className, title)) return window;
  }
  return 0;
}

// Looks at direct children of the parent, in creation order. With children A, B and C, passing A
// as childAfter searches B and then C. If childAfter is not a child of this parent, the search
// never starts and the result is 0.
Window MemoryMachine::FindWindowExA(Window parent, Window childAfter,
                                    const char* className, const char* title) {
  s_->Log("FindWindowExA", className);
  bool started = childAfter == 0;
  for (Window window : s_->windowOrder) {
    const State::Win& win = s_->windows[window];
    if (win.parent != parent) continue;
    if (!started) {
      started = window == childAfter;
      continue;
    }
    if (s_->WindowMatches(win, className, title)) return window;
  }
  return 0;
}

// The message is recorded and not delivered: the handle is not checked, and the answer is 0 for
// every message.
std::intptr_t MemoryMachine::SendMessageA(Window window, unsigned message,
                                          std::uintptr_t wParam,
                                          std::intptr_t lParam) {
  s_->Log("SendMessageA");
  s_->sentMessages.push_back({window, message, wParam, lParam});
  return 0;
}

}  // namespace quorrel
