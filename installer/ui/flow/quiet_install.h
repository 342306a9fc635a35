// The unattended installation: the command line of the program and the flow
// that installs one model without a window or a message box.
//
//   Quorrel.exe                      the dialogs, as always
//   Quorrel.exe /?                   the usage
//   Quorrel.exe /quiet /model:NAME [/port:PORT] [/default] [/log:FILE]
//
// The Windows entry parses its arguments with ParseCommandLine, opens the log
// (and the console it was started from) and runs RunQuietInstall, whose
// result is the program's exit code.  Everything the dialog would show in a
// message box becomes one log line instead, in the dialog's language; the
// last line of a successful run names the printer created.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quorrel/system.h"

namespace quorrel {

// Exit codes of the unattended mode.
enum QuietExit : int {
  kQuietInstalled = 0,
  kQuietBadArguments = 1,
  kQuietUnknownModel = 2,  // not in this package, or not offered for it
  kQuietNoUsbPort = 3,
  kQuietDriverFailed = 4,
  kQuietPrinterFailed = 5,
  kQuietDefaultFailed = 6,  // the printer was added, but /default could not be set
};

struct QuietCommand {
  enum Kind {
    kDialog,  // no arguments: run the dialogs
    kUsage,   // /?
    kQuiet,   // /quiet with a model
    kBad,     // anything else; `error` says what
  };
  Kind kind = kDialog;
  std::string model;
  std::string port = "usb";  // "usb": the first USB printer's port
  bool setDefault = false;
  std::string logPath;  // empty: the default log in the temp folder
  // kBad: what is wrong, and the argument concerned.
  enum Problem { kNone, kUnknownArgument, kNoValue, kNoQuiet, kNoModel };
  Problem problem = kNone;
  std::string argument;
};

// `arguments` without the program name.  Switch names ignore letter case.
QuietCommand ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text, one line per element, in the language of `language`.
std::vector<std::string> UsageLines(LangId language);

// The log file used when /log is not given, in `tempFolder` (as the system
// reports it, with or without a final backslash).
std::string DefaultLogPath(const std::string& tempFolder);

// Writes one line of the log (without line end).
using LogLine = std::function<void(const std::string&)>;

// Installs `command.model` as the dialog's Install button would on this
// machine: the package's models, the detected OS row, the USB printer's port
// (or the port given), driver, collision-free printer and default printer.
// Returns a QuietExit code.
int RunQuietInstall(System& sys, const QuietCommand& command, const LogLine& log);

// Runs a parsed command that is not kDialog: the usage (exit 0), a bad
// command line (the reason and the usage, exit 1) or the installation.
int RunCommand(System& sys, const QuietCommand& command, const LogLine& log);

// Runs a command that is not kDialog as the program does: an installation
// writes every line to the log file (`command.logPath`, else
// DefaultLogPath(tempFolder)), created afresh, and to `console`; a run that
// installs nothing (the usage, a bad command line) writes only to `console`
// and leaves the log file of the last installation alone.  A log file that
// cannot be created is a bad argument, and nothing is installed.  A line the
// log file does not take is said once on the console.
int RunUnattended(System& sys, const QuietCommand& command, const std::string& tempFolder,
                  const LogLine& console);

}  // namespace quorrel
