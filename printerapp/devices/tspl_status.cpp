// ESC ! ? and the status byte it brings back.
#include "tspl_status.h"

#include <chrono>
#include <thread>

namespace lumbrelapp {

namespace {

using Clock = std::chrono::steady_clock;

// A pause before the next read when a read came back empty at once (a
// connection the printer closed does so every time), so that the wait does
// not spin.
constexpr auto kEmptyReadPause = std::chrono::milliseconds(10);

}  // namespace

TsplAnswer AskTsplStatus(pappl_device_t *device, int timeoutMs, unsigned char *status) {
    if (device == nullptr || status == nullptr) return TsplAnswer::Failed;
    static const unsigned char kRequest[3] = {0x1B, '!', '?'};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);

    // The request goes out with whatever the device still buffered; a
    // failing write shows as no answer below.
    if (papplDeviceWrite(device, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest))
        return TsplAnswer::Failed;
    papplDeviceFlush(device);

    for (;;) {
        unsigned char answer = 0;
        const auto before = Clock::now();
        const ssize_t n = papplDeviceRead(device, &answer, 1);
        if (n == 1) {
            *status = answer;
            return TsplAnswer::Answered;
        }
        if (n < 0) return TsplAnswer::Failed;
        const auto now = Clock::now();
        if (now >= deadline) return TsplAnswer::Silent;
        if (now - before < kEmptyReadPause) std::this_thread::sleep_for(kEmptyReadPause);
    }
}

bool QueryTsplStatus(pappl_device_t *device, int timeoutMs, unsigned char *status) {
    return AskTsplStatus(device, timeoutMs, status) == TsplAnswer::Answered;
}

pappl_preason_t TsplStatusReasons(unsigned char status) {
    if (IsImpossibleTsplStatus(status)) return PAPPL_PREASON_OTHER;
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    if (status & kTsplHeadOpen) reasons |= PAPPL_PREASON_COVER_OPEN;
    if (status & kTsplPaperJam) reasons |= PAPPL_PREASON_MEDIA_JAM;
    if (status & kTsplOutOfPaper) reasons |= PAPPL_PREASON_MEDIA_EMPTY;
    if (status & kTsplOutOfRibbon) reasons |= PAPPL_PREASON_MARKER_SUPPLY_EMPTY;
    if (status & kTsplPaused) reasons |= PAPPL_PREASON_OFFLINE;
    if (status & kTsplOtherError) reasons |= PAPPL_PREASON_OTHER;
    return reasons;
}

}  // namespace lumbrelapp
