// Entry of the tavik command.
#include <clocale>

#include "commands.h"
#include "system.h"

int main(int argc, char** argv) {
    // Code page 0 means the character set of the user's locale.
    std::setlocale(LC_CTYPE, "");
    return tavik::cli::run(tavik::cli::startProgram(argc, argv));
}
