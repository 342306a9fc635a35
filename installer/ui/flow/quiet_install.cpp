/*
 * Installs a printer from the command line, with no dialog. ParseCommandLine turns the arguments
 * into a QuietCommand, and RunUnattended carries it out, opening the log file first when it is a
 * quiet installation. RunCommand then chooses between installing and printing the usage, and its
 * return value is the exit code. RunQuietInstall follows the dialog's steps with the same engine,
 * but through a System wrapper that turns message boxes into log lines, so nothing waits for a
 * user.
 */
#include "quiet_install.h"

#include <cstdio>
#include <cstring>

#include "confing_dialog.h"
#include "quorrel/driver_installer.h"
#include "quorrel/forwarding_system.h"
#include "quorrel/language.h"
#include "quorrel/usb_ports.h"

namespace quorrel {

namespace {

const char kDefaultLogName[] = "Quorrel.log";

// Only A to Z change; other bytes, such as those of Chinese text, must match exactly.
char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameAsciiIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// "/name:value" -> value when the switch is `name` (letter case ignored).
bool SwitchValue(const std::string& argument, const char* name, std::string& value) {
  const std::string prefix = std::string("/") + name + ":";
  if (argument.size() < prefix.size() ||
      !SameAsciiIgnoringCase(argument.substr(0, prefix.size()), prefix)) {
    return false;
  }
  value = argument.substr(prefix.size());
  return true;
}

// A message box's text as one log line: line breaks become blanks, trailing
// blanks and line ends go.
std::string OneLine(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The CR of a CRLF pair is skipped and its LF becomes the blank, so "a\r\nb\r\n" ends up as "a
    // b" and not with two blanks inside.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// The user's text goes in as the argument and never as the format, so a percent sign in it is
// harmless. Results are cut at 599 bytes.
std::string Format(const char* format, const std::string& a) {
  char buffer[600];
  std::snprintf(buffer, sizeof buffer, format, a.c_str());
  return buffer;
}

// The machine, with every message box turned into a log line.  Nobody is
// there to answer a question, so questions are answered No.
class LoggedBoxes final : public ForwardingSystem {
 public:
  LoggedBoxes(System& inner, const LogLine& log) : ForwardingSystem(inner), log_(log) {}

  int MessageBoxA(Window, const char* text, const char*, unsigned type) override {
    log_(OneLine(text ? text : ""));
    // The low four bits hold the button set; icon flags lie above them. A Yes/No box with a
    // question icon is 0x24, and 0x24 & 0xF is 4, the Yes/No type. Other boxes are answered OK.
    return (type & 0xF) == kMbYesNo ? kIdNo : kIdOk;
  }

 private:
  // A reference, so the log function must outlive this object.
  const LogLine& log_;
};

std::string ProblemText(LangId language, const QuietCommand& command) {
  switch (command.problem) {
    case QuietCommand::kUnknownArgument:
      return Format(ByLanguage(language, "无法识别的参数：%s", "Unknown argument: %s"),
                    command.argument);
    case QuietCommand::kNoValue:
      return Format(ByLanguage(language, "参数缺少值：%s", "No value given: %s"),
                    command.argument);
    case QuietCommand::kNoQuiet:
      return ByLanguage(language, "缺少 /quiet", "/quiet is missing");
    case QuietCommand::kNoModel:
      return ByLanguage(language, "缺少 /model:型号", "/model:NAME is missing");
    case QuietCommand::kNone:
      break;
  }
  return std::string();
}

}  // namespace

// Switches may come in any order, and a repeated one overrides the earlier value. Parsing stops at
// the first bad argument or at "/?", whichever comes first. Without arguments the command is
// returned as constructed.
QuietCommand ParseCommandLine(const std::vector<std::string>& arguments) {
  QuietCommand command;
  if (arguments.empty()) return command;

  bool quiet = false;
  for (const std::string& argument : arguments) {
    std::string value;
    if (argument == "/?") {
      command.kind = QuietCommand::kUsage;
      return command;
    }
    if (SameAsciiIgnoringCase(argument, "/quiet")) {
      quiet = true;
    } else if (SameAsciiIgnoringCase(argument, "/default")) {
      command.setDefault = true;
    } else if (SwitchValue(argument, "model", value)) {
      command.model = value;
    } else if (SwitchValue(argument, "port", value)) {
      command.port = value;
    } else if (SwitchValue(argument, "log", value)) {
      command.logPath = value;
    } else {
      command.kind = QuietCommand::kBad;
      command.problem = QuietCommand::kUnknownArgument;
      command.argument = argument;
      return command;
    }
    // The final colon separates "/model:" from switches without a value: "/quiet" leaves value
    // empty too but ends in "t". back() is valid here because an empty argument was already
    // rejected as unknown.
    if (value.empty() && argument.back() == ':') {
      command.kind = QuietCommand::kBad;
      command.problem = QuietCommand::kNoValue;
      command.argument = argument;
      return command;
    }
  }
  // Checked after the loop because the order is free. If both are missing, only /quiet is
  // reported.
  if (!quiet) {
    command.kind = QuietCommand::kBad;
    command.problem = QuietCommand::kNoQuiet;
  } else if (command.model.empty()) {
    command.kind = QuietCommand::kBad;
    command.problem = QuietCommand::kNoModel;
  } else {
    command.kind = QuietCommand::kQuiet;
  }
  return command;
}

// Each element is one output line; neighbouring literals without a comma join into one. The exit
// codes are plain text here and have to be kept in step with the values RunQuietInstall returns.
std::vector<std::string> UsageLines(LangId language) {
  if (IsChineseUi(language)) {
    return {
        "用法：Quorrel.exe /quiet /model:型号 [/port:端口] [/default] [/log:文件]",
        "       Quorrel.exe /?",
        "  /model:型号  打印机型号，例如 REV-80C",
        "  /port:端口   usb（已接入的USB打印机的端口，默认）、LPT1: 或其它端口名",
        "  /default     设置成默认打印机",
        "  /log:文件    日志文件（默认为临时文件夹中的 Quorrel.log）",
        "退出码：0 已安装，1 参数错误，2 型号不在本安装包中，3 没有USB打印机端口，"
        "4 驱动安装失败，5 打印机添加失败，6 打印机已添加但无法设置成默认打印机",
    };
  }
  return {
      "Usage: Quorrel.exe /quiet /model:NAME [/port:PORT] [/default] [/log:FILE]",
      "       Quorrel.exe /?",
      "  /model:NAME  the printer series, such as REV-80C",
      "  /port:PORT   usb (the port of the attached USB printer, the default), "
      "LPT1: or any other port name",
      "  /default     make the new printer the default printer",
      "  /log:FILE    the log file (default: Quorrel.log in the temporary folder)",
      "Exit codes: 0 installed, 1 bad arguments, 2 model not in this package, "
      "3 no USB printer port, 4 driver not installed, 5 printer not added, "
      "6 printer added but not made the default printer",
  };
}

// "C:\Temp" and "C:\Temp\" give the same path. An empty folder gives the bare file name, which is
// relative to the current directory.
std::string DefaultLogPath(const std::string& tempFolder) {
  std::string path = tempFolder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + kDefaultLogName;
}

int RunQuietInstall(System& sys, const QuietCommand& command, const LogLine& log) {
  // The installer and the port search get this wrapper, not sys, so that their message boxes reach
  // the log.
  LoggedBoxes quiet(sys, log);
  const LangId language = sys.GetUserDefaultUILanguage();
  CDriverInstaller installer(quiet);

  // Only a model the dialog would offer for this package.
  int model = -1;
  for (int i = 0; i < kModelCount; ++i) {
    if (SameAsciiIgnoringCase(command.model, installer.m_modelNames[i])) model = i;
  }
  // The negative test comes first and keeps -1 from being used as an index. A known name is still
  // refused when the package does not show that model.
  if (model < 0 || !ModelsShown(SettlePackageKind(quiet))[model]) {
    log(Format(ByLanguage(language, "本安装包中没有打印机型号 %s。",
                          "The printer series %s is not in this package."),
               command.model));
    return kQuietUnknownModel;
  }

  // The dialog's initialisation: detection and the OS row it preselects.
  const char* architecture = "";
  const char* osName = "";
  installer.DetectSystem(architecture, osName);
  log(OneLine(DetectedOsText(language, osName, architecture)));
  const int osChoice = installer.PreselectOsChoice(osName);

  // By the time anyone presses Install the dialog's label timer has stopped
  // reading the printers' online state; the install button does the same on
  // Windows 8 and later.
  g_skipLinkedCheck = true;

  std::string port = command.port;
  if (SameAsciiIgnoringCase(port, "usb")) {
    char found[16] = "USB00X";
    // Unlike the dialog, there is no fallback to LPT1: here; without a USB port the run stops
    // before anything is installed.
    if (!FindUsbPrinterPort(quiet, found)) {
      log(UsbPrinterNotFoundText(language));
      return kQuietNoUsbPort;
    }
    port = found;
  }
  // A port other than "usb" arrives here as typed, without a check.
  log(Format(ByLanguage(language, "打印机端口：%s", "Printer port: %s"), port));

  if (!installer.InstallPrinter(osChoice, model, command.setDefault, port.c_str())) {
    log(OneLine(ByLanguage(language, "安装失败！", "Install Failed ! ")));
    // The engine records which stage failed, and that selects between the two exit codes.
    return installer.m_failure == InstallFailure::kPrinter ? kQuietPrinterFailed
                                                           : kQuietDriverFailed;
  }
  // A default printer that could not be set has been logged with the
  // system's reason (the engine's message box); the run is no success.
  if (!installer.m_defaultPrinterFailed) log(OneLine(ByLanguage(language, "安装成功！", "Succeed !")));
  // Logged even when setting the default failed, since the printer exists by then.
  log(Format(ByLanguage(language, "已创建打印机：%s", "Printer created: %s"),
             installer.m_printerName));
  return installer.m_defaultPrinterFailed ? kQuietDefaultFailed : kQuietInstalled;
}

int RunCommand(System& sys, const QuietCommand& command, const LogLine& log) {
  const LangId language = sys.GetUserDefaultUILanguage();
  switch (command.kind) {
    case QuietCommand::kQuiet:
      return RunQuietInstall(sys, command, log);
    case QuietCommand::kBad:
      log(ProblemText(language, command));
      // The usage follows the problem text, so the caller sees both what was wrong and what is
      // accepted.
      for (const std::string& line : UsageLines(language)) log(line);
      return kQuietBadArguments;
    // A dialog command that gets here is treated like a request for help.
    case QuietCommand::kUsage:
    case QuietCommand::kDialog:
      break;
  }
  for (const std::string& line : UsageLines(language)) log(line);
  return kQuietInstalled;
}

int RunUnattended(System& sys, const QuietCommand& command, const std::string& tempFolder,
                  const LogLine& console) {
  // Help and bad arguments go to the console alone, so they never replace an existing log file.
  if (command.kind != QuietCommand::kQuiet) return RunCommand(sys, command, console);

  const std::string path =
      command.logPath.empty() ? DefaultLogPath(tempFolder) : command.logPath;
  // An earlier log at this path is overwritten. Other programs may read the file while the
  // installation runs.
  const Handle file = sys.CreateFileA(path.c_str(), kGenericWrite, kFileShareRead,
                                      kCreateAlways, kFileAttributeNormal);
  // Without a log the installation is not started. The error code is read before other system
  // calls can change it.
  if (file == kInvalidHandle || file == 0) {
    const std::string reason = OneLine(sys.FormatMessageA(sys.GetLastError()));
    console("Cannot write the log file " + path + (reason.empty() ? "" : ": " + reason));
    return kQuietBadArguments;
  }
  bool logFailed = false;
  // Each line goes to the file and to the console. A failed write neither stops the installation
  // nor changes its exit code.
  const int result = RunCommand(sys, command, [&](const std::string& line) {
    const std::string text = line + "\r\n";
    std::uint32_t written = 0;
    // A short write counts as a failure too.
    const bool ok = sys.WriteFile(file, text.data(), static_cast<std::uint32_t>(text.size()),
                                  &written) &&
                    written == text.size();
    console(line);
    // Reported once, so that a full disk does not add a complaint to every line.
    if (!ok && !logFailed) {
      logFailed = true;
      const std::string reason = OneLine(sys.FormatMessageA(sys.GetLastError()));
      console("Cannot write the log file " + path + (reason.empty() ? "" : ": " + reason));
    }
  });
  // Only after RunCommand has returned, because the function above writes to this handle until
  // then.
  sys.CloseHandle(file);
  return result;
}

}  // namespace quorrel
