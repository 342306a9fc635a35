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

// Sends ESC ! ? to the printer on `device` and reads its status byte into
// `*status`.  False when the request cannot be sent, or no byte comes within
// `timeoutMs`.  The wait ends with the first read that returns past the
// time-out, so a device whose reads wait longer stretches it: the serial and
// parallel schemes wait kReadWaitMs at most, PAPPL 1.3.1's socket device 10 s
// (a silent network printer holds the caller that long).  Anything still
// buffered for the device is sent first.
bool QueryTsplStatus(pappl_device_t *device, int timeoutMs, unsigned char *status);

// The printer state reasons a status byte stands for:
//   head open       cover-open
//   paper jam       media-jam
//   out of paper    media-empty
//   out of ribbon   marker-supply-empty
//   paused          offline: a paused printer takes jobs but prints nothing
//                   until its button is pressed, which is what IPP's
//                   "offline" tells a user
//   other errors    other
// "Printing" is no reason: a busy printer is well.  0 gives none.
pappl_preason_t TsplStatusReasons(unsigned char status);

}  // namespace lumbrelapp

#endif
