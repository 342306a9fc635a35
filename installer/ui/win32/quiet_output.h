// Where the unattended mode writes its lines on Windows: the log file and,
// when the program was started from a console, that console too.
#pragma once

#include <string>

#include "quiet_install.h"

namespace quorrel {

// Runs a command that is not kDialog with its lines going to the parent's
// console and, for an installation, to the log file (`command.logPath`, else
// Quorrel.log in the user's temporary folder); returns the exit code.  The
// usage and a bad command line leave the log file alone.  A log file that
// cannot be created is a bad argument.
int RunUnattended(const QuietCommand& command);

}  // namespace quorrel
