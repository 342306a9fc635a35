// lumbrel-app's PNG stream (image data inflated before libpng reads it) on
// any bytes: no crash, no undefined behaviour, no unbounded work, and where
// libpng decodes both the file itself and the stream made from it, the
// same pixels.
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png_stored.h"

namespace {

struct Err {
  jmp_buf jump;
};

void on_error(png_structp p, png_const_charp) { longjmp(static_cast<Err *>(png_get_error_ptr(p))->jump, 1); }
void on_warning(png_structp, png_const_charp) {}

void stored_read(png_structp p, png_bytep data, size_t n) {
  auto *s = static_cast<lumbrelapp::StoredPngStream *>(png_get_io_ptr(p));
  if (!s->Read(data, n)) png_error(p, s->error().c_str());
}

// The image's rows, as libpng gives them without transformations; false
// where it refuses the file.
bool decode(const uint8_t *data, size_t size, bool stored, std::vector<unsigned char> *pixels) {
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file) return false;
  Err err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  lumbrelapp::StoredPngStream stream(file);
  std::vector<png_bytep> rows;
  volatile bool ok = false;
  if (!setjmp(err.jump)) {
    // Small images only: the rows are held whole here.
    png_set_user_limits(png, 512, 512);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    if (stored) {
      unsigned char sig[8];
      if (fread(sig, 1, 8, file) != 8 || png_sig_cmp(sig, 0, 8)) png_error(png, "signature");
      png_set_read_fn(png, &stream, stored_read);
      png_set_sig_bytes(png, 8);
      png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
    } else {
      png_init_io(png, file);
    }
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t h = png_get_image_height(png, info), rb = png_get_rowbytes(png, info);
    pixels->assign(h * rb, 0);
    for (size_t y = 0; y < h; ++y) rows.push_back(pixels->data() + y * rb);
    png_read_image(png, rows.data());
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> direct, stored;
  const bool a = decode(data, size, false, &direct);
  const bool b = decode(data, size, true, &stored);
  if (a && b && direct != stored) abort();
  return 0;
}
