// What a printer's status answers mean: the four ESC/POS real-time status
// bytes (DLE EOT 1 to 4) and the TSPL status byte (ESC ! ?).
#ifndef TAVIK_CLI_STATUS_H
#define TAVIK_CLI_STATUS_H

#include <string>
#include <vector>

namespace tavik::cli {

struct StatusLine {
    std::string name;
    bool set;          // the condition holds
    bool fault;        // holding it makes the printer not ready
    const char* whenSet = "yes";
    const char* whenClear = "no";
};

struct Status {
    std::vector<StatusLine> lines;
    bool ready = true;
};

// The request of each ESC/POS real-time status: DLE EOT n, n from 1 to 4.
extern const char kEscPosStatusRequests[4][3];
// The TSPL status request: ESC ! ?.
extern const char kTsplStatusRequest[3];

// Bytes answered to DLE EOT 1, 2, 3 and 4 in that order.
Status decodeEscPos(const unsigned char answers[4]);
Status decodeTspl(unsigned char answer);

}  // namespace tavik::cli

#endif
