// A PNG file with its image data inflated here and handed on to libpng as
// stored deflate blocks (see png_stored.h).
#include "png_stored.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace lumbrelapp {

namespace {

constexpr uint32_t kIdat = 0x49444154;  // "IDAT"
constexpr uint32_t kIhdr = 0x49484452;  // "IHDR"
// Inflated bytes a stored block (and so a chunk made here) carries: a
// stored block holds at most 65535.
constexpr uint32_t kPiece = 65535;
// Compressed bytes read from the file at a time.
constexpr size_t kInput = 64 * 1024;

uint32_t be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::string chunk_name(uint32_t type) {
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(type >> (24 - 8 * i));
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) s[size_t(i)] = c;
  }
  return s;
}

// Whether a chunk is critical (its name's first letter is upper case):
// those are the chunks libpng no longer checks.
bool critical(uint32_t type) { return ((type >> 24) & 0x20) == 0; }

const char *inflate_error(int status) {
  switch (status) {
    case ISAL_INVALID_BLOCK:
      return "invalid block type in the image data";
    case ISAL_INVALID_SYMBOL:
      return "invalid code in the image data";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance in the image data";
    default:
      return "the image data cannot be inflated";
  }
}

}  // namespace

StoredPngStream::StoredPngStream(FILE *file) : file_(file) {}

StoredPngStream::~StoredPngStream() = default;

bool StoredPngStream::Fail(const std::string &why) {
  if (error_.empty()) error_ = why;
  return false;
}

bool StoredPngStream::Read(unsigned char *out, size_t n) {
  if (!error_.empty()) return false;
  while (n > 0) {
    if (outPos_ == out_.size() && !Refill()) return false;
    const size_t k = std::min(n, out_.size() - outPos_);
    memcpy(out, &out_[outPos_], k);
    outPos_ += k;
    out += k;
    n -= k;
  }
  return true;
}

bool StoredPngStream::ReadExactly(unsigned char *to, size_t n) {
  if (fread(to, 1, n, file_) == n) return true;
  return Fail(ferror(file_) ? "Read Error" : "the file ends early");
}

bool StoredPngStream::ChunkHeader(uint32_t *length, uint32_t *type) {
  unsigned char h[8];
  if (!ReadExactly(h, 8)) return false;
  *length = be32(h);
  *type = be32(h + 4);
  if (*length > 0x7fffffffu) return Fail("invalid chunk length");
  return true;
}

bool StoredPngStream::ChunkCrc(uint32_t crc) {
  unsigned char c[4];
  if (!ReadExactly(c, 4)) return false;
  return be32(c) == crc || Fail("IDAT: CRC error");
}

// The size of the image's filtered data, from its header (0 when the header
// is not one libpng takes: it refuses the image then itself).
void StoredPngStream::NoteHeader(const unsigned char *ihdr) {
  const uint64_t w = be32(ihdr), h = be32(ihdr + 4);
  const unsigned depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
  unsigned channels;
  switch (colour) {
    case 0:
    case 3:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      return;
  }
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu || depth == 0 || depth > 16) return;
  const uint64_t bits = uint64_t(depth) * channels;
  auto rows = [&](uint64_t cols, uint64_t n) { return cols && n ? n * (1 + (cols * bits + 7) / 8) : 0; };
  if (interlace == 0) {
    expected_ = rows(w, h);
    return;
  }
  // The seven passes of Adam7: first column and row, and their steps.
  static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  for (int p = 0; p < 7; ++p) {
    const uint64_t cols = w > uint64_t(x0[p]) ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
    const uint64_t n = h > uint64_t(y0[p]) ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
    expected_ += rows(cols, n);
  }
}

// A chunk other than IDAT, as it stands, in pieces of at most kInput bytes
// (its length, as the file gives it, is not taken as the size of anything
// held); the critical ones are checked here.
bool StoredPngStream::PassThrough(uint32_t length, uint32_t type) {
  out_.resize(8);
  put32(out_.data(), length);
  put32(out_.data() + 4, type);
  passType_ = type;
  passLeft_ = length;
  passing_ = true;
  passCrc_ = uint32_t(crc32(0, out_.data() + 4, 4));
  if (type == kIhdr && length == 13) {
    // The header, whole: the image data's size follows from it.
    out_.resize(8 + 13);
    if (!ReadExactly(&out_[8], 13)) return false;
    passCrc_ = uint32_t(crc32(passCrc_, &out_[8], 13));
    NoteHeader(&out_[8]);
    passLeft_ = 0;
  }
  return true;
}

bool StoredPngStream::PassPiece() {
  if (passLeft_ > 0) {
    const size_t n = std::min<size_t>(passLeft_, kInput);
    out_.resize(n);
    if (!ReadExactly(out_.data(), n)) return false;
    if (critical(passType_)) passCrc_ = uint32_t(crc32(passCrc_, out_.data(), uInt(n)));
    passLeft_ -= uint32_t(n);
    return true;
  }
  out_.resize(4);
  if (!ReadExactly(out_.data(), 4)) return false;
  passing_ = false;
  if (critical(passType_) && be32(out_.data()) != passCrc_)
    return Fail(chunk_name(passType_) + ": CRC error");
  return true;
}

bool StoredPngStream::SkipChunk(uint32_t length) {
  if (fseek(file_, long(length) + 4, SEEK_CUR) == 0) return true;
  return Fail("the file ends early");
}

// The next chunk made here: up to kPiece inflated bytes in a stored block,
// after the zlib header in the first one; the last one ends the stream.  Its
// length and type go out first (libpng reads the first one with the image's
// header, before it decides whether to decode the image at all), its data
// once asked for.
void StoredPngStream::PieceHeader() {
  want_ = uint32_t(std::min<uint64_t>(kPiece, expected_ - made_));
  const bool last = made_ + want_ == expected_;
  const uint32_t length = (made_ == 0 ? 2 : 0) + 5 + want_ + (last ? 9 : 0);
  out_.assign(8, 0);
  put32(out_.data(), length);
  put32(out_.data() + 4, kIdat);
  bodyDue_ = true;
}

bool StoredPngStream::PieceBody() {
  bodyDue_ = false;
  if (!inflater_) {
    inflater_.reset(new inflate_state);
    isal_inflate_init(inflater_.get());
    inflater_->crc_flag = ISAL_DEFLATE;
    in_.resize(kInput);
  }
  inflate_state &z = *inflater_;
  const uint32_t want = want_;
  const bool first = made_ == 0;
  const size_t head = (first ? 2 : 0) + 5;
  out_.assign(head + want + 9 + 4, 0);
  uint32_t got = 0;
  while (got < want) {
    if (z.avail_in == 0) {
      if (idatLeft_ > 0) {
        const size_t n = std::min<size_t>(idatLeft_, in_.size());
        if (!ReadExactly(in_.data(), n)) return false;
        idatCrc_ = uint32_t(crc32(idatCrc_, in_.data(), uInt(n)));
        idatLeft_ -= uint32_t(n);
        z.next_in = in_.data();
        z.avail_in = uint32_t(n);
        if (zlibHeader_ < 2) {
          // The zlib header, which may be split between chunks.
          while (zlibHeader_ < 2 && z.avail_in > 0) {
            header_[zlibHeader_++] = *z.next_in++;
            --z.avail_in;
          }
          if (zlibHeader_ == 2) {
            const unsigned cmf = header_[0], flg = header_[1];
            if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0)
              return Fail("incorrect header check");
            if (flg & 0x20) return Fail("the image data needs a preset dictionary");
          }
        }
        continue;
      }
      if (inIdat_) {
        if (!ChunkCrc(idatCrc_)) return false;
        inIdat_ = false;
      }
      uint32_t length, type;
      if (!ChunkHeader(&length, &type)) return false;
      if (type != kIdat) return Fail("Not enough image data");
      inIdat_ = true;
      idatLeft_ = length;
      idatCrc_ = uint32_t(crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4));
      continue;
    }
    if (z.block_state == ISAL_BLOCK_FINISH) return Fail("Not enough image data");
    z.next_out = &out_[head + got];
    z.avail_out = want - got;
    const uint32_t in_before = z.avail_in;
    const int status = isal_inflate(&z);
    if (status < 0) return Fail(inflate_error(status));
    const uint32_t made = (want - got) - z.avail_out;
    got += made;
    if (made == 0 && z.avail_in == in_before && z.block_state != ISAL_BLOCK_FINISH)
      return Fail("the image data cannot be inflated");
  }
  made_ += got;
  if (made_ == expected_) done_ = true;

  unsigned char *p = out_.data();
  size_t at = 0;
  if (first) p[at++] = 0x78, p[at++] = 0x01;
  // A stored block: BFINAL 0, type 00, then its length and that inverted.
  p[at] = 0;
  p[at + 1] = static_cast<unsigned char>(want), p[at + 2] = static_cast<unsigned char>(want >> 8);
  p[at + 3] = static_cast<unsigned char>(~want), p[at + 4] = static_cast<unsigned char>(~want >> 8);
  at += 5 + want;
  if (done_) {
    // An empty final stored block and an Adler-32 trailer libpng ignores.
    const unsigned char end[9] = {1, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    memcpy(p + at, end, sizeof end);
    at += sizeof end;
  }
  // No CRC: libpng skips the critical chunks' check sums.
  at += 4;
  out_.resize(at);
  return true;
}

bool StoredPngStream::Refill() {
  out_.clear();
  outPos_ = 0;
  while (out_.empty()) {
    if (passing_) {
      if (!PassPiece()) return false;
      continue;
    }
    if (bodyDue_) {
      if (!PieceBody()) return false;
      continue;
    }
    if (started_ && !done_) {
      PieceHeader();
      continue;
    }
    if (inIdat_) {
      // The rest of the chunk that completed the image, read for its CRC.
      while (idatLeft_ > 0) {
        const size_t n = std::min<size_t>(idatLeft_, in_.size());
        if (!ReadExactly(in_.data(), n)) return false;
        idatCrc_ = uint32_t(crc32(idatCrc_, in_.data(), uInt(n)));
        idatLeft_ -= uint32_t(n);
      }
      if (!ChunkCrc(idatCrc_)) return false;
      inIdat_ = false;
      inflater_.reset();
      continue;
    }
    uint32_t length, type;
    if (!ChunkHeader(&length, &type)) return false;
    if (type != kIdat) {
      if (!PassThrough(length, type)) return false;
      continue;
    }
    if (started_) {
      // IDAT data after the image's is never inflated.
      if (!SkipChunk(length)) return false;
      continue;
    }
    if (expected_ == 0) return Fail("IDAT before a valid IHDR");
    started_ = inIdat_ = true;
    idatLeft_ = length;
    idatCrc_ = uint32_t(crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4));
  }
  return true;
}

}  // namespace lumbrelapp
