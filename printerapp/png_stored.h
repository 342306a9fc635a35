// A PNG file as libpng reads it, with its image data already inflated: the
// chunks from the first one after the signature, each as it stands, but the
// IDAT chunks' deflate stream inflated here (by ISA-L's inflater, five times
// zlib's speed on label images) and handed on as stored (uncompressed)
// deflate blocks, which zlib only copies.  Decoding a label's PNG through
// this costs about a third of decoding it straight.
//
// What libpng no longer checks, this does: the check sums of the critical
// chunks (libpng is told to skip them, as the IDAT chunks made here carry
// none) and of every IDAT chunk read, and the deflate stream itself.  The
// stream handed on ends once the image's data is complete (its size follows
// from the header), so that data after it is never inflated; an image whose
// data ends early is refused.  The zlib stream made here has no valid
// Adler-32 trailer: libpng is told to ignore it (each chunk's CRC-32 guards
// the data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct inflate_state;

namespace lumbrelapp {

class StoredPngStream {
 public:
  // FILE is read from its current position, just after the signature; it
  // stays the caller's.
  explicit StoredPngStream(FILE *file);
  ~StoredPngStream();
  StoredPngStream(const StoredPngStream &) = delete;
  StoredPngStream &operator=(const StoredPngStream &) = delete;

  // The next N bytes of the stream; false at the first fault, with error().
  bool Read(unsigned char *out, size_t n);
  const std::string &error() const { return error_; }

 private:
  bool Refill();
  bool Fail(const std::string &why);
  bool ReadExactly(unsigned char *to, size_t n);
  bool ChunkHeader(uint32_t *length, uint32_t *type);
  bool ChunkCrc(uint32_t crc);
  bool PassThrough(uint32_t length, uint32_t type);
  bool PassPiece();
  bool SkipChunk(uint32_t length);
  void PieceHeader();
  bool PieceBody();
  void NoteHeader(const unsigned char *ihdr);

  FILE *file_;
  std::string error_;
  // Bytes made and not yet read.
  std::vector<unsigned char> out_;
  size_t outPos_ = 0;
  // A chunk passed on: its type, data bytes not yet read, CRC-32 so far.
  bool passing_ = false;
  uint32_t passType_ = 0, passLeft_ = 0, passCrc_ = 0;
  // Image data: inflater, input from the current IDAT chunk.
  std::unique_ptr<inflate_state> inflater_;
  std::vector<unsigned char> in_;
  uint32_t idatLeft_ = 0;     // bytes of the current IDAT chunk not yet read
  uint32_t idatCrc_ = 0;      // its CRC-32 so far
  unsigned char header_[2] = {0, 0};  // the zlib stream's header
  int zlibHeader_ = 0;        // its bytes read
  bool inIdat_ = false;       // reading an IDAT chunk's data
  bool started_ = false;      // the first IDAT chunk has been seen
  bool done_ = false;         // the image's data is complete
  uint64_t expected_ = 0;     // inflated bytes the header asks for
  uint64_t made_ = 0;         // inflated bytes handed on
  uint32_t want_ = 0;         // inflated bytes of the chunk being made
  bool bodyDue_ = false;      // its length and type are out, its data not
};

}  // namespace lumbrelapp
