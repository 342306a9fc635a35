// Entry of the tavik command.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "system.h"

int main(int argc, char** argv) {
    // Code page 0 means the character set of the user's locale.
    std::setlocale(LC_CTYPE, "");
    const int status = tavik::cli::run(tavik::cli::startProgram(argc, argv));
    // What a command reports (the bytes sent, the printer's status, the
    // list) goes to standard output; a report that could not be written (a
    // full disk, an I/O error) must not pass for one that was.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed || std::ferror(stdout)) {
        std::fprintf(stderr, "tavik: standard output: %s\n",
                     !flushed && errno != 0 ? std::strerror(errno) : "write error");
        return status == tavik::cli::kExitSuccess ? tavik::cli::kExitTransferFailed : status;
    }
    return status;
}
