// The PNG stream with its image data inflated beforehand: libpng decodes
// it to the same pixels as the file itself, whatever the file's kind and
// however its image data is cut into chunks; and a file libpng would refuse
// is refused, with the reason.
#include "png_stored.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The casts keep the shifts unsigned: a first byte of 0x80 or more, promoted to int and shifted by
// 24, would reach the sign bit.
uint32_t be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put32(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

// A chunk is length, type, data and CRC, so it adds 12 bytes to its data. The length counts the
// data alone, while the CRC covers type and data; hence AT is taken after the length is written.
// The CRC is always right here, so a test that damages the data before joining gets past the CRC
// check.
void add_chunk(Bytes &png, const char *type, const Bytes &data) {
  put32(png, uint32_t(data.size()));
  const size_t at = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, uint32_t(crc32(0, &png[at], uInt(4 + data.size()))));
}

struct Kind {
  const char *name;
  int w, h, colour, depth;
  bool interlaced;
};

// A PNG of pseudo-random pixels, written by libpng.
Bytes write_png(const Kind &k) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto *o = static_cast<Bytes *>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(k.w), png_uint_32(k.h), k.depth, k.colour,
               k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette must be set before png_write_info, which writes the chunks that precede the image
  // data. It holds as many entries as the depth can index, 16 for depth 4.
  if (k.colour == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
      palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
    png_set_PLTE(png, info, palette, 1 << k.depth);
  }
  png_write_info(png, info);
  // Packed bytes, not pixels: 77 pixels of 1 bit take 10 bytes, 33 pixels of RGBA at 16 bits take
  // 264.
  const size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<Bytes> rows(size_t(k.h), Bytes(row_bytes));
  // A fixed seed gives the same image on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (auto &r : rows)
    for (auto &b : r) {
      seed = seed * 1103515245u + 12345u;
      // Runs of equal bytes as well as noise, so that both compress.
      b = (seed >> 28) < 6 ? 0 : static_cast<unsigned char>(seed >> 16);
    }
  std::vector<png_bytep> pointers;
  for (auto &r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Parts {
  Bytes header;   // the chunks before the image data, as written
  Bytes stream;   // the zlib stream of the IDAT chunks
};

// Walks the chunks by their lengths: the data starts 8 bytes into a chunk and the next chunk 12 +
// n bytes on. The signature counts as header; what follows the first IDAT and is not IDAT, such as
// IEND, is dropped, because join writes its own IEND.
Parts split(const Bytes &png) {
  Parts p;
  p.header.assign(png.begin(), png.begin() + 8);
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = be32(&png[at]);
    const bool idat = !memcmp(&png[at + 4], "IDAT", 4);
    if (idat)
      p.stream.insert(p.stream.end(), png.begin() + long(at) + 8, png.begin() + long(at) + 8 + n);
    else if (p.stream.empty())
      p.header.insert(p.header.end(), png.begin() + long(at), png.begin() + long(at) + 12 + n);
    at += 12 + n;
  }
  return p;
}

// The header, STREAM in IDAT chunks of PIECE bytes (all in one when 0),
// then the IDAT chunks of AFTER, then IEND.
Bytes join(const Bytes &header, const Bytes &stream, size_t piece,
           const std::vector<Bytes> &after = {}) {
  Bytes png = header;
  if (piece == 0) piece = stream.size();
  for (size_t at = 0; at < stream.size(); at += piece)
    add_chunk(png, "IDAT",
              Bytes(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + piece))));
  for (const Bytes &a : after) add_chunk(png, "IDAT", a);
  add_chunk(png, "IEND", {});
  return png;
}

// On an error the rows are empty and the message is set; on success the error stays empty.
struct Decoded {
  std::vector<Bytes> rows;
  std::string error;
};

struct Reader {
  FILE *file = nullptr;
  lumbrelapp::StoredPngStream *stream = nullptr;
};

// Every row of the image, as libpng gives it without transformations,
// reading the file itself or (STORED) the stream made from it.
Decoded decode(const Bytes &png, bool stored) {
  Decoded d;
  FILE *file = fmemopen(const_cast<unsigned char *>(png.data()), png.size(), "rb");
  if (!file) {
    d.error = "fmemopen";
    return d;
  }
  struct Err {
    jmp_buf jump;
    std::string message;
  } err;
  // libpng's error handler must not return, so it jumps back to the setjmp below. The message is
  // copied first, as its text need not outlive the jump. Warnings are dropped.
  png_structp png_ptr = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, &err,
      [](png_structp p, png_const_charp m) {
        auto *e = static_cast<Err *>(png_get_error_ptr(p));
        e->message = m;
        longjmp(e->jump, 1);
      },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png_ptr);
  // The stream and the pointers are constructed before setjmp, so that an error's jump does not
  // leave the scope of an object whose destructor has yet to run.
  lumbrelapp::StoredPngStream stream(file);
  std::vector<png_bytep> pointers;
  if (setjmp(err.jump)) {
    d.error = err.message;
    d.rows.clear();
  } else {
    if (stored) {
      unsigned char sig[8];
      // The signature is consumed here, and png_set_sig_bytes below tells libpng not to expect it
      // from the read function.
      if (fread(sig, 1, 8, file) != 8) png_error(png_ptr, "short");
      png_set_read_fn(png_ptr, &stream, [](png_structp p, png_bytep data, size_t n) {
        auto *s = static_cast<lumbrelapp::StoredPngStream *>(png_get_io_ptr(p));
        if (!s->Read(data, n)) png_error(p, s->error().c_str());
      });
      png_set_sig_bytes(png_ptr, 8);
      // libpng is told to ignore the CRCs of critical chunks and the zlib stream's Adler-32. A CRC
      // error in IHDR or IDAT can therefore only be reported by the stream's own Read.
      png_set_crc_action(png_ptr, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
      png_set_option(png_ptr, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    } else {
      png_init_io(png_ptr, file);
    }
    png_read_info(png_ptr, info);
    // Must precede png_read_update_info, which settles the row layout; png_read_image then runs
    // all the passes over the same rows.
    png_set_interlace_handling(png_ptr);
    png_read_update_info(png_ptr, info);
    const png_uint_32 h = png_get_image_height(png_ptr, info);
    d.rows.assign(h, Bytes(png_get_rowbytes(png_ptr, info)));
    for (auto &r : d.rows) pointers.push_back(r.data());
    png_read_image(png_ptr, pointers.data());
  }
  // Reached after success and after an error alike, so both release libpng's structures and the
  // file.
  png_destroy_read_struct(&png_ptr, &info, nullptr);
  fclose(file);
  return d;
}

// The 300 x 300 RGB image inflates to 300 x (1 + 900) = 270300 bytes, and a stored deflate block
// holds at most 65535, so it needs at least five. In the 5 x 1 interlaced image, Adam7 passes 3, 5
// and 7 have no rows.
const Kind kKinds[] = {
    {"grey 8", 100, 50, PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey 1", 77, 31, PNG_COLOR_TYPE_GRAY, 1, false},
    {"palette 4", 45, 20, PNG_COLOR_TYPE_PALETTE, 4, false},
    {"rgba 16", 33, 17, PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"rgb 8, more than one stored block", 300, 300, PNG_COLOR_TYPE_RGB, 8, false},
    {"grey 8 interlaced", 37, 23, PNG_COLOR_TYPE_GRAY, 8, true},
    {"rgb 8 interlaced, one row", 5, 1, PNG_COLOR_TYPE_RGB, 8, true},
};

TEST(StoredPngStream, DecodesToTheFilesPixels) {
  for (const Kind &k : kKinds) {
    const Bytes png = write_png(k);
    const Decoded want = decode(png, false);
    ASSERT_EQ(want.error, "") << k.name;
    const Parts parts = split(png);
    // As written, in chunks of one byte (the zlib header split between
    // two), and with IDAT data after the image's end, which is not inflated.
    const Bytes junk(100, 0xAB);
    const Bytes forms[] = {png, join(parts.header, parts.stream, 1),
                           join(parts.header, parts.stream, 1000, {junk, junk})};
    for (const Bytes &form : forms) {
      const Decoded got = decode(form, true);
      EXPECT_EQ(got.error, "") << k.name;
      EXPECT_TRUE(got.rows == want.rows) << k.name;
    }
  }
}

TEST(StoredPngStream, RefusesWhatLibpngRefuses) {
  const Bytes png = write_png({"grey 8", 200, 100, PNG_COLOR_TYPE_GRAY, 8, false});
  const Parts parts = split(png);
  // The image inflates to 100 rows of a filter byte and 200 pixels, 20100 bytes, which fit in
  // these 20264. raw_size goes in as the capacity and comes back as the real size.
  Bytes raw(200 * 101 + 64);
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, parts.stream.data(), uLong(parts.stream.size())), Z_OK);
  auto deflated = [](const Bytes &data) {
    Bytes z(compressBound(uLong(data.size())));
    uLongf n = z.size();
    compress(z.data(), &n, data.data(), uLong(data.size()));
    z.resize(n);
    return z;
  };

  Bytes bad_idat_crc = png;
  const size_t idat = size_t(std::search(png.begin(), png.end(), "IDAT", "IDAT" + 4) - png.begin());
  // The length stands 4 bytes before the type, and the CRC follows the data, so this flips a bit
  // in the CRC's first byte.
  bad_idat_crc[idat + 4 + be32(&png[idat - 4])] ^= 1;
  Bytes bad_ihdr_crc = png;
  // 8 bytes of signature, 8 of length and type and 13 of IHDR data come before its CRC.
  bad_ihdr_crc[8 + 8 + 13] ^= 1;
  Bytes corrupt_data = parts.stream;
  // Starts after the two zlib header bytes, so that the deflate data is at fault and not the
  // header.
  for (size_t i = 2; i < corrupt_data.size(); i += 7) corrupt_data[i] = 0xFF;
  Bytes bad_zlib_header = parts.stream;
  // The first two bytes, read as one big-endian number, must be a multiple of 31. Raising the
  // usual 0x78 to 0x79 adds 256, which leaves a remainder of 8.
  bad_zlib_header[0] = 0x79;
  // 10050 bytes, exactly 50 of the 100 rows. They are compressed into a complete stream, so only
  // the amount is wrong.
  const Bytes half(raw.begin(), raw.begin() + long(raw_size / 2));
  const Bytes cut(png.begin(), png.begin() + long(idat + 4 + 100));

  const struct {
    const char *name;
    Bytes file;
    // A part of the expected message; an empty string accepts whatever message comes.
    const char *says;
  } cases[] = {
      {"an IDAT chunk's CRC wrong", bad_idat_crc, "IDAT: CRC error"},
      {"the header's CRC wrong", bad_ihdr_crc, "IHDR: CRC error"},
      {"the deflate stream corrupt", join(parts.header, corrupt_data, 0), ""},
      {"not a zlib stream", join(parts.header, bad_zlib_header, 0), "incorrect header check"},
      {"half the image's data", join(parts.header, deflated(half), 0), "Not enough image data"},
      {"the file cut in its image data", cut, "the file ends early"},
  };
  for (const auto &c : cases) {
    const Decoded got = decode(c.file, true);
    // Needed beside the search below, since an empty text is found in an empty error too.
    EXPECT_NE(got.error, "") << c.name;
    EXPECT_NE(got.error.find(c.says), std::string::npos) << c.name << ": " << got.error;
  }
}

}  // namespace
