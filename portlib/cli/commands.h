// The tavik command: finds printers, sends to any port, asks a printer how it is.
#ifndef TAVIK_CLI_COMMANDS_H
#define TAVIK_CLI_COMMANDS_H

#include <string>
#include <vector>

namespace tavik::cli {

// Exit statuses, as `tavik --help` documents them.
enum ExitStatus {
    kExitSuccess = 0,
    kExitUsage = 1,
    kExitNotOpened = 2,
    kExitTransferFailed = 3,
    kExitNotReady = 4,
    kExitNoAnswer = 5,
};

// Runs the command given by the arguments after the program's name.
int run(const std::vector<std::string>& arguments);

}  // namespace tavik::cli

#endif
