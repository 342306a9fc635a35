#include "status.h"

namespace tavik::cli {

const char kEscPosStatusRequests[4][3] = {{0x10, 0x04, 0x01}, {0x10, 0x04, 0x02},
                                          {0x10, 0x04, 0x03}, {0x10, 0x04, 0x04}};
const char kTsplStatusRequest[3] = {0x1B, '!', '?'};

namespace {

bool bit(unsigned char byte, int n) { return (byte >> n) & 1u; }

Status collect(std::vector<StatusLine> lines) {
    Status status;
    status.lines = std::move(lines);
    for (const StatusLine& line : status.lines)
        if (line.set && line.fault) status.ready = false;
    return status;
}

}  // namespace

// DLE EOT 1, printer status: bit 3 offline.
// DLE EOT 2, offline cause: bit 2 cover open, bit 3 paper being fed by the
//   feed button, bit 5 printing stopped at the paper end, bit 6 an error.
// DLE EOT 3, error status: bit 2 recoverable (mechanical) error, bit 3
//   auto-cutter error, bit 5 unrecoverable error, bit 6 automatically
//   recoverable error.
// DLE EOT 4, roll paper sensors: bits 2 and 3 paper near its end, bits 5 and
//   6 paper out.
// Bits 1 and 4 of every answer are always 1, bits 0 and 7 always 0; they carry
// nothing.
Status decodeEscPos(const unsigned char answers[4]) {
    const unsigned char printer = answers[0], offline = answers[1], error = answers[2], paper = answers[3];
    const bool offlineNow = bit(printer, 3);
    // The general error flag of the offline cause says no more than that one
    // of the error bits is set; it makes the printer not ready all the same.
    const bool anyError = bit(offline, 6);
    return collect({
        {"printer", offlineNow, true, "offline", "online"},
        {"cover open", bit(offline, 2), true},
        {"paper fed by the button", bit(offline, 3), false},
        {"paper near end", bit(paper, 2) || bit(paper, 3), false},
        {"paper out", bit(paper, 5) || bit(paper, 6) || bit(offline, 5), true},
        {"recoverable error", bit(error, 2) || bit(error, 6), true},
        {"unrecoverable error", bit(error, 5), true},
        {"cutter error", bit(error, 3), true},
        {"error", anyError, true},
    });
}

// ESC ! ? answers one byte: bit 0 head open, 1 paper jam, 2 out of paper,
// 3 out of ribbon, 4 paused, 5 printing, 6 and 7 other errors (cover,
// temperature and the like, by model).
Status decodeTspl(unsigned char answer) {
    return collect({
        {"head open", bit(answer, 0), true},
        {"paper jam", bit(answer, 1), true},
        {"out of paper", bit(answer, 2), true},
        {"out of ribbon", bit(answer, 3), true},
        {"paused", bit(answer, 4), true},
        {"printing", bit(answer, 5), false},
        {"other error", bit(answer, 6) || bit(answer, 7), true},
    });
}

}  // namespace tavik::cli
