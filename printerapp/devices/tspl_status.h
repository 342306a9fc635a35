// The status of a TSPL label printer: the one byte it answers to ESC ! ?
// (1B 21 3F), and what it means for the printer's state reasons.
#ifndef LUMBREL_APP_DEVICES_TSPL_STATUS_H
#define LUMBREL_APP_DEVICES_TSPL_STATUS_H

#include <pappl/pappl.h>

namespace lumbrelapp {

// Bits of the status byte.
enum TsplStatusBit : unsigned char {
    kTsplHeadOpen = 0x01,
    kTsplPaperJam = 0x02,
    kTsplOutOfPaper = 0x04,
    kTsplOutOfRibbon = 0x08,
    kTsplPaused = 0x10,
    kTsplPrinting = 0x20,
    kTsplOtherError = 0x40 | 0x80,   // cover, temperature and the like, by model
};

// What came of asking the printer its status.
enum class TsplAnswer {
    Answered,   // the status byte came
    Silent,     // the request went out, no byte came within the time-out
    Failed,     // the request could not be sent, or the device failed or hung up
};

// Sends ESC ! ? to the printer on `device` and reads its status byte into
// `*status`, waiting at most `timeoutMs` for it (the wait ends with the first
// read that returns past the time-out: the schemes of this library wait
// kReadWaitMs at most).  Anything still buffered for the device is sent
// first.
TsplAnswer AskTsplStatus(pappl_device_t *device, int timeoutMs, unsigned char *status);

// AskTsplStatus, true when it answered.
bool QueryTsplStatus(pappl_device_t *device, int timeoutMs, unsigned char *status);

// A status byte no label printer sends: every condition at once, head open
// and paused while it prints (what a line that floats or a device that is no
// printer reads as).
constexpr bool IsImpossibleTsplStatus(unsigned char status) { return status == 0xFF; }

// The printer state reasons a status byte stands for:
//   head open       cover-open
//   paper jam       media-jam
//   out of paper    media-empty
//   out of ribbon   marker-supply-empty
//   paused          offline: a paused printer takes jobs but prints nothing
//                   until its button is pressed, which is what IPP's
//                   "offline" tells a user
//   other errors    other
// "Printing" is no reason: a busy printer is well.  0 gives none.  An
// impossible status (IsImpossibleTsplStatus, such as 0xFF) gives only
// "other": it tells nothing of the head, the paper or the ribbon.
pappl_preason_t TsplStatusReasons(unsigned char status);

}  // namespace lumbrelapp

#endif
