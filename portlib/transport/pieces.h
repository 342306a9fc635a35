// The one-call writes (comportwrite, Lptportwrite, usbportwrite,
// Netportwrite) hand their bytes to the port in pieces; this is the loop that
// cuts them.
#ifndef TAVIK_TRANSPORT_PIECES_H
#define TAVIK_TRANSPORT_PIECES_H

#include <cstdint>
#include <functional>

namespace tavik::transport {

// The largest piece a one-call write hands to a single write.
inline constexpr std::uint32_t kMaxPiece = 0xFFFF;

// Writes `length` bytes through `write` in pieces of at most kMaxPiece bytes,
// each starting where the bytes taken so far end, so a short write goes on
// from where it stopped.  `write` returns the bytes it took; 0 (or less)
// ends the loop.  Returns true when every byte was taken, false when a write
// took nothing.
using PieceWriter = std::function<int(const char* data, std::uint32_t length)>;
bool writeInPieces(const PieceWriter& write, std::uint32_t length, const char* data);

// The same through a Hold on the caller's own record of a port table, kept
// from open to close: a close of the port by another thread ends the transfer
// like a write that takes nothing.  `write(record, piece, n)` is the
// transport's write of one piece.
template <typename Hold, typename Write>
bool writeHeldInPieces(const Hold& own, Write write, std::uint32_t length, const char* data) {
    return writeInPieces(
        [&own, &write](const char* piece, std::uint32_t n) { return own.open() ? write(*own, piece, n) : 0; },
        length, data);
}

}  // namespace tavik::transport

#endif
