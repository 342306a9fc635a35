/*
 * Drives a caller-supplied write across a buffer until finished or stalled.
 */
#include "transport/pieces.h"

#include <algorithm>

namespace tavik::transport {

bool writeInPieces(const PieceWriter& write, std::uint32_t length, const char* data) {
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t piece = std::min(length - done, kMaxPiece);
        const int taken = write(data + done, piece);
        if (taken <= 0) return false;
        // Capping an overstated count keeps done within length, so length - done never wraps.
        done += std::min(static_cast<std::uint32_t>(taken), piece);
    }
    return true;
}

}  // namespace tavik::transport
