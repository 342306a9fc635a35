// PNG and JPEG documents: decoded row by row in the printer's job thread
// and placed on the label as grey rows that go straight into the label
// writer (through the driver's page callbacks), so that no more than a few
// rows of the image and a band of the label are held at any time.
//
// Placement follows PAPPL 1.3.1's image filter (papplJobFilterImage): the
// same printable area, print-scaling (auto, auto-fit, fit, fill, none), the
// same orientation choice and the same nearest-pixel stepping (with its
// smoothing between neighbouring pixels for JPEG), so that an image prints
// as it did through PAPPL.  Where PAPPL 1.3.1 is wrong this does better:
//   - a colour image is printed as its luminance (PAPPL 1.3.1 prints a colour
//     PNG as its red channel, and fails both formats when the job asks for
//     print-color-mode auto or color);
//   - an image that fill crops while shrinking is cropped about its centre
//     (PAPPL skips too few pixels and shows the image's left or top part);
//   - smoothing stops at the image's edges (PAPPL blends in a pixel of the
//     opposite edge);
//   - an image whose scaled size would be 0 pixels prints as 1 (PAPPL divides
//     by it);
//   - grey images with transparency are put over white (PAPPL leaves the
//     background grey undefined), CMYK JPEG prints (PAPPL fails it).
//
// An output row of a portrait image needs one or two source rows, which come
// in order: one pass over the file.  Rotated images (and reverse portrait)
// need source rows in another order: the label is made in bands of at most
// kBandBytes, each from one pass over the file, keeping two source rows.
// Interlaced PNG holds its rows in seven passes over the whole image: its rows
// are read in chunks of at most kBandBytes of grey, each chunk from one pass
// over the file.
//
// PNG image data is inflated before libpng sees it (png_stored.h), which
// leaves libpng the unfiltering and the conversions.
//
// A document that cannot be read (empty, cut short, corrupt, not the format
// it claims, too large) aborts its job with one line in the log and the
// job's state message, and nothing of its label reaches the printer (the
// label goes out only once its last row is made).  PAPPL 1.3.1's PNG filter
// reads on after an error and loops for ever on a file cut short.
#include "driver.h"
#include "grey_blend.h"
#include "png_stored.h"

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <memory>
#include <string>
#include <vector>

namespace lumbrelapp {

namespace {

// Grey bytes held at once for a band of the label or a chunk of an
// interlaced image.
constexpr size_t kBandBytes = 1024 * 1024;
// Rows of a band of a portrait image, which needs one pass whatever its
// band: small bands keep memory low.
constexpr int kPortraitBand = 32;
// The most pixels an image may have: twice a phone camera's 48 megapixels.
// Larger ones (decompression bombs among them) are refused from their
// header, before anything of their size is allocated.
constexpr size_t kMaxPixels = size_t(96) * 1000 * 1000;
// Memory the JPEG library may take (a progressive JPEG keeps the whole
// image's coefficients, about 2 bytes a pixel and component).
constexpr long kJpegMemory = 64L * 1024 * 1024;

// Luminance of an sRGB pixel, as the JPEG library computes grey.
inline unsigned char luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<unsigned char>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
}

// A grey value with alpha put over white.
inline unsigned char over_white(unsigned v, unsigned a) {
  return static_cast<unsigned char>((v * a + 255u * (255u - a) + 127u) / 255u);
}

// Rows of 8-bit grey (255 white) of an image file, from the top, as often as
// asked from the start again.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // Reads the header: width, height, ppi.  False with error set.
  virtual bool Open() = 0;
  // Back to the first row.
  virtual bool Restart() = 0;
  // The next row (width bytes).
  virtual bool ReadRow(unsigned char *grey) = 0;

  int width = 0, height = 0;
  int ppi = 0;           // 0 when the file does not say
  bool smoothing = false;
  std::string error;     // why the file cannot be printed
  bool unprintable = false;  // a readable file this printer refuses (size, kind)
};

// ---- PNG ----------------------------------------------------------------------

struct PngError {
  jmp_buf jump;
  char message[200];
};

void png_error_fn(png_structp png, png_const_charp message) {
  auto *e = static_cast<PngError *>(png_get_error_ptr(png));
  snprintf(e->message, sizeof e->message, "%s", message);
  longjmp(e->jump, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// The file's bytes, with the image data inflated (png_stored.h).
void png_read_fn(png_structp png, png_bytep data, size_t length) {
  auto *stream = static_cast<StoredPngStream *>(png_get_io_ptr(png));
  if (!stream->Read(data, length)) png_error(png, stream->error().c_str());
}

#if !defined(PNG_IGNORE_ADLER32) || !defined(PNG_SET_OPTION_SUPPORTED)
#error "libpng must be able to ignore the zlib stream's Adler-32 (png_stored.h)"
#endif

class PngReader : public ImageReader {
 public:
  PngReader(const char *path, int max_w, int max_h, size_t max_size)
      : path_(path), maxW_(max_w), maxH_(max_h), maxSize_(max_size) {}
  ~PngReader() override { Close(); }

  bool Open() override {
    if (!Begin()) return false;
    width = int(png_get_image_width(png_, info_));
    height = int(png_get_image_height(png_, info_));
    const int xdpi = int(png_get_x_pixels_per_inch(png_, info_));
    const int ydpi = int(png_get_y_pixels_per_inch(png_, info_));
    if (xdpi != ydpi) return Refuse("The PNG image's pixels are not square.");
    ppi = xdpi;
    interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    return true;
  }

  bool Restart() override {
    Close();
    if (!Begin()) return false;
    row_ = 0;
    return true;
  }

  bool ReadRow(unsigned char *grey) override {
    if (!interlaced_) return Next(grey, width);
    // Rows of an interlaced image come from a chunk decoded in one pass.
    if (chunk_.empty() || row_ < chunkFirst_ || row_ >= chunkFirst_ + chunkRows_) {
      if (!LoadChunk(row_)) return false;
    }
    memcpy(grey, &chunk_[size_t(row_ - chunkFirst_) * size_t(width)], size_t(width));
    ++row_;
    return true;
  }

 private:
  bool Refuse(const char *why) {
    error = why;
    unprintable = true;
    return false;
  }

  void Close() {
    if (png_) png_destroy_read_struct(&png_, &info_, nullptr);
    png_ = nullptr;
    info_ = nullptr;
    stream_.reset();
    if (file_) fclose(file_);
    file_ = nullptr;
  }

  // Opens the file and reads its header, with the transformations that
  // give 8-bit grey or RGB, with alpha where the file has transparency.
  bool Begin() {
    file_ = fopen(path_.c_str(), "rb");
    if (!file_) {
      error = std::string("Unable to open the PNG image: ") + strerror(errno);
      return false;
    }
    unsigned char signature[8];
    if (fread(signature, 1, 8, file_) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
      error = "The document is not a PNG image.";
      return false;
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err_, png_error_fn, png_warning_fn);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    if (!info_) {
      error = "Unable to allocate memory for the PNG image.";
      return false;
    }
    tooLarge_ = false;
    if (!Header()) {
      if (tooLarge_) return Refuse("The PNG image is too large to print.");
      error = std::string("The PNG image cannot be read: ") + err_.message;
      return false;
    }
    return true;
  }

  bool Header() {
    if (setjmp(err_.jump)) return false;
    stream_.reset(new StoredPngStream(file_));
    png_set_read_fn(png_, stream_.get(), png_read_fn);
    png_set_sig_bytes(png_, 8);
    // The stream checks the critical chunks' check sums itself; the IDAT
    // chunks it makes carry none, and its zlib trailer is not the data's.
    png_set_crc_action(png_, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
    png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#if defined(PNG_SKIP_sRGB_CHECK_PROFILE)
    png_set_option(png_, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    png_read_info(png_, info_);
    // A header larger than allowed is refused before any row is allocated.
    const png_uint_32 w = png_get_image_width(png_, info_), h = png_get_image_height(png_, info_);
    const size_t components = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    if (w > png_uint_32(maxW_) || h > png_uint_32(maxH_) || size_t(w) * size_t(h) > kMaxPixels ||
        size_t(w) * size_t(h) > maxSize_ / components) {
      tooLarge_ = true;
      return false;
    }
    png_set_expand(png_);  // palette to RGB, grey to 8 bits, tRNS to alpha
    png_set_scale_16(png_);
    png_read_update_info(png_, info_);
    channels_ = png_get_channels(png_, info_);
    buffer_.assign(png_get_rowbytes(png_, info_), 0);
    return true;
  }

  bool Row(unsigned char *row) {
    if (setjmp(err_.jump)) return false;
    png_read_row(png_, row, nullptr);
    return true;
  }

  // The next row as the file stores it (a pass's row when interlaced), n
  // pixels, in grey.
  bool Next(unsigned char *grey, int n) {
    if (!Row(buffer_.data())) {
      error = std::string("The PNG image cannot be read: ") + err_.message;
      return false;
    }
    const unsigned char *p = buffer_.data();
    switch (channels_) {
      case 1:
        memcpy(grey, p, size_t(n));
        break;
      case 2:
        for (int x = 0; x < n; ++x, p += 2) grey[x] = over_white(p[0], p[1]);
        break;
      case 3:
        for (int x = 0; x < n; ++x, p += 3) grey[x] = luma(p[0], p[1], p[2]);
        break;
      default:
        for (int x = 0; x < n; ++x, p += 4) grey[x] = over_white(luma(p[0], p[1], p[2]), p[3]);
        break;
    }
    return true;
  }

  // Decodes the whole interlaced image once, keeping the rows from first on
  // that fit the chunk.
  bool LoadChunk(int first) {
    if (first > 0 || !chunk_.empty()) {
      Close();
      if (!Begin()) return false;
    }
    const size_t row_bytes = size_t(width);
    chunkRows_ = int(kBandBytes / row_bytes);
    if (chunkRows_ < 2) chunkRows_ = 2;
    if (chunkRows_ > height - first) chunkRows_ = height - first;
    chunkFirst_ = first;
    chunk_.assign(size_t(chunkRows_) * row_bytes, 255);
    std::vector<unsigned char> pass_row(row_bytes);
    const png_uint_32 w = png_uint_32(width), h = png_uint_32(height);
    for (int pass = 0; pass < 7; ++pass) {
      const png_uint_32 cols = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
      if (cols == 0 || rows == 0) continue;
      for (png_uint_32 r = 0; r < rows; ++r) {
        if (!Next(pass_row.data(), int(cols))) return false;
        const int y = int(PNG_ROW_FROM_PASS_ROW(r, pass));
        if (y < first || y >= first + chunkRows_) continue;
        unsigned char *out = &chunk_[size_t(y - first) * row_bytes];
        for (png_uint_32 c = 0; c < cols; ++c) out[PNG_COL_FROM_PASS_COL(c, pass)] = pass_row[c];
      }
    }
    return true;
  }

  std::string path_;
  int maxW_, maxH_;
  size_t maxSize_;
  FILE *file_ = nullptr;
  std::unique_ptr<StoredPngStream> stream_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngError err_{};
  bool tooLarge_ = false;
  int channels_ = 1;
  std::vector<unsigned char> buffer_;
  bool interlaced_ = false;
  int row_ = 0;
  std::vector<unsigned char> chunk_;
  int chunkFirst_ = 0, chunkRows_ = 0;
};

// ---- JPEG ---------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto *e = reinterpret_cast<JpegError *>(cinfo->err);
  e->mgr.format_message(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Warnings that mean the image data is damaged (the library would go on and
// print grey or garbage in its place) end the decoding as errors.
void jpeg_emit(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      jpeg_error_exit(cinfo);
      break;
    default:
      break;
  }
}

class JpegReader : public ImageReader {
 public:
  JpegReader(const char *path, int max_w, int max_h, size_t max_size)
      : path_(path), maxW_(max_w), maxH_(max_h), maxSize_(max_size) {
    smoothing = true;
  }
  ~JpegReader() override { Close(); }

  bool Open() override {
    if (!Begin()) return false;
    switch (info_.density_unit) {
      case 1:
        xdpi_ = info_.X_density, ydpi_ = info_.Y_density;
        break;
      case 2:
        xdpi_ = info_.X_density * 254 / 100, ydpi_ = info_.Y_density * 254 / 100;
        break;
      default:
        xdpi_ = ydpi_ = 0;
        break;
    }
    if (xdpi_ != ydpi_) return Refuse("The JPEG image's pixels are not square.");
    ppi = xdpi_;
    return true;
  }

  bool Restart() override {
    Close();
    return Begin();
  }

  bool ReadRow(unsigned char *grey) override {
    if (!Scanline()) {
      error = std::string("The JPEG image cannot be read: ") + err_.message;
      return false;
    }
    if (!cmyk_) {
      memcpy(grey, buffer_.data(), size_t(width));
      return true;
    }
    // Ink in each of C, M, Y, K; Adobe's files store it inverted.
    const unsigned char *p = buffer_.data();
    for (int x = 0; x < width; ++x, p += 4) {
      unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      if (!inverted_) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      grey[x] = luma((c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
    }
    return true;
  }

 private:
  bool Refuse(const std::string &why) {
    error = why;
    unprintable = true;
    return false;
  }

  void Close() {
    if (created_) jpeg_destroy_decompress(&info_);
    created_ = false;
    if (file_) fclose(file_);
    file_ = nullptr;
  }

  bool Begin() {
    file_ = fopen(path_.c_str(), "rb");
    if (!file_) {
      error = std::string("Unable to open the JPEG image: ") + strerror(errno);
      return false;
    }
    const int c = fgetc(file_);
    if (c != 0xFF || fgetc(file_) != 0xD8) {
      error = "The document is not a JPEG image.";
      return false;
    }
    rewind(file_);
    info_.err = jpeg_std_error(&err_.mgr);
    err_.mgr.error_exit = jpeg_error_exit;
    err_.mgr.emit_message = jpeg_emit;
    jpeg_create_decompress(&info_);
    created_ = true;
    const int status = Header();
    if (status == 0 && err_.mgr.msg_code == JERR_NO_BACKING_STORE)
      return Refuse("The JPEG image is too large to print.");
    if (status == 0) {
      error = std::string("The JPEG image cannot be read: ") + err_.message;
      return false;
    }
    if (status == 2) return Refuse("The JPEG image is too large to print.");
    if (status == 3) return Refuse("The JPEG image's colour space cannot be printed.");
    return true;
  }

  // 1 ready to read, 0 a decoding error, 2 too large, 3 unsupported colours.
  int Header() {
    if (setjmp(err_.jump)) return 0;
    info_.mem->max_memory_to_use = kJpegMemory;
    jpeg_stdio_src(&info_, file_);
    jpeg_read_header(&info_, TRUE);
    if (info_.image_width < 1 || info_.image_height < 1 || info_.image_width > JDIMENSION(maxW_) ||
        info_.image_height > JDIMENSION(maxH_) ||
        size_t(info_.image_width) * info_.image_height > kMaxPixels ||
        size_t(info_.image_width) * info_.image_height > maxSize_ / size_t(info_.num_components))
      return 2;
    switch (info_.jpeg_color_space) {
      case JCS_GRAYSCALE:
      case JCS_YCbCr:
      case JCS_RGB:
        info_.out_color_space = JCS_GRAYSCALE;
        cmyk_ = false;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        info_.out_color_space = JCS_CMYK;
        cmyk_ = true;
        inverted_ = info_.saw_Adobe_marker;
        break;
      default:
        return 3;
    }
    info_.quantize_colors = FALSE;
    jpeg_start_decompress(&info_);
    width = int(info_.output_width);
    height = int(info_.output_height);
    buffer_.assign(size_t(info_.output_width) * size_t(info_.output_components), 0);
    return 1;
  }

  bool Scanline() {
    if (setjmp(err_.jump)) return false;
    JSAMPROW row = buffer_.data();
    if (jpeg_read_scanlines(&info_, &row, 1) != 1) {
      snprintf(err_.message, sizeof err_.message, "no more rows");
      return false;
    }
    return true;
  }

  std::string path_;
  int maxW_, maxH_;
  size_t maxSize_;
  FILE *file_ = nullptr;
  jpeg_decompress_struct info_{};
  JpegError err_{};
  bool created_ = false;
  bool cmyk_ = false, inverted_ = false;
  int xdpi_ = 0, ydpi_ = 0;
  std::vector<unsigned char> buffer_;
};

// ---- placement -----------------------------------------------------------------

// One axis of the placement: output pixel i (in [first, end)) shows pixel
// pos[i - first] of the (rotated) image, err its share of the next one.
struct Axis {
  int first = 0, end = 0;
  std::vector<int> pos, err;
};

// Output pixels start, start + 1, ... show an image of n pixels scaled to
// size; those in [0, limit) are drawn.  The stepping of PAPPL's filter: the
// error starts at -(n % size) / 2, and the first pixel drawn after a crop is
// taken where the crop puts it.
Axis make_axis(int start, int size, int n, int limit) {
  Axis a;
  a.first = start < 0 ? 0 : start;
  const long long end = static_cast<long long>(start) + size;
  a.end = int(end < limit ? end : limit);
  if (a.end < a.first) a.end = a.first;
  const long long h = (n % size) / 2;
  for (int i = a.first; i < a.end; ++i) {
    const long long k = i - static_cast<long long>(start);
    long long v;
    if (i == a.first) {
      a.pos.push_back(int(k * n / size));
      a.err.push_back(int(k * n % size - h));
      continue;
    }
    v = k * n - h;
    a.pos.push_back(int(v / size));
    a.err.push_back(int(v % size));
  }
  return a;
}

struct Placement {
  ipp_orient_t orient = IPP_ORIENT_PORTRAIT;
  int img_w = 0, img_h = 0;  // the image as placed (rotated)
  int xsize = 0, ysize = 0;
  Axis x, y;
};

// PAPPL's placement (papplJobFilterImage), with the fixes above.
bool place(pappl_job_t *job, pappl_pr_options_t *options, int width, int height, int ppi,
           Placement *p, std::string *error) {
  const int res_x = options->printer_resolution[0], res_y = options->printer_resolution[1];
  const int page_w = int(options->header.cupsWidth), page_h = int(options->header.cupsHeight);
  const pappl_media_col_t &m = options->media;
  int ileft, itop, iwidth, iheight;
  if (options->print_scaling == PAPPL_SCALING_FILL) {
    ileft = itop = 0;
    iwidth = page_w;
    iheight = page_h;
  } else {
    ileft = m.left_margin * res_x / 2540;
    itop = m.top_margin * res_y / 2540;
    iwidth = page_w - (m.left_margin + m.right_margin) * res_x / 2540;
    iheight = page_h - (m.bottom_margin + m.top_margin) * res_y / 2540;
  }
  if (iwidth <= 0 || iheight <= 0 || res_x <= 0 || res_y <= 0) {
    *error = "The label has no printable area.";
    return false;
  }
  ipp_orient_t orient = options->orientation_requested;
  if (orient == IPP_ORIENT_NONE)
    orient = width > height && page_w < page_h ? IPP_ORIENT_LANDSCAPE : IPP_ORIENT_PORTRAIT;
  if (orient != IPP_ORIENT_LANDSCAPE && orient != IPP_ORIENT_REVERSE_LANDSCAPE &&
      orient != IPP_ORIENT_REVERSE_PORTRAIT)
    orient = IPP_ORIENT_PORTRAIT;
  const bool turned = orient == IPP_ORIENT_LANDSCAPE || orient == IPP_ORIENT_REVERSE_LANDSCAPE;
  const long long img_w = turned ? height : width, img_h = turned ? width : height;

  pappl_scaling_t scaling = options->print_scaling;
  long long xsize, ysize;
  if (scaling == PAPPL_SCALING_AUTO || scaling == PAPPL_SCALING_AUTO_FIT) {
    if (ppi <= 0) {
      xsize = iwidth + 1;
      ysize = iheight + 1;
    } else {
      xsize = img_w * res_x / ppi;
      ysize = img_h * res_y / ppi;
    }
    if (xsize > iwidth || ysize > iheight) {
      scaling = scaling == PAPPL_SCALING_AUTO && !m.bottom_margin && !m.left_margin &&
                        !m.right_margin && !m.top_margin
                    ? PAPPL_SCALING_FILL
                    : PAPPL_SCALING_FIT;
    } else {
      scaling = PAPPL_SCALING_NONE;
    }
  } else if (scaling == PAPPL_SCALING_NONE && ppi <= 0) {
    ppi = 200;
  }
  if (scaling == PAPPL_SCALING_NONE) {
    xsize = img_w * res_x / ppi;
    ysize = img_h * res_y / ppi;
  } else {
    xsize = iwidth;
    ysize = xsize * img_h / img_w;
    if ((ysize > iheight && scaling == PAPPL_SCALING_FIT) ||
        (ysize < iheight && scaling == PAPPL_SCALING_FILL)) {
      ysize = iheight;
      xsize = ysize * img_w / img_h;
    }
  }
  // (PAPPL divides by a size of 0.)
  if (xsize < 1) xsize = 1;
  if (ysize < 1) ysize = 1;
  if (xsize > INT32_MAX / 2 || ysize > INT32_MAX / 2) {
    *error = "The image is too large to print at its resolution.";
    return false;
  }
  p->orient = orient;
  p->img_w = int(img_w);
  p->img_h = int(img_h);
  p->xsize = int(xsize);
  p->ysize = int(ysize);
  const int xstart = ileft + int((iwidth - xsize) / 2), ystart = itop + int((iheight - ysize) / 2);
  p->x = make_axis(xstart, p->xsize, p->img_w, page_w);
  p->y = make_axis(ystart, p->ysize, p->img_h, page_h);
  papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
              "Image %dx%d at %d ppi, orientation %d: %lldx%lld dots at %d,%d on %dx%d", width,
              height, ppi, int(orient), xsize, ysize, xstart, ystart, page_w, page_h);
  return true;
}

// ---- the label -------------------------------------------------------------------

// Exact division of 32-bit numbers by a divisor fixed in advance, by a
// multiplication (the smoothing divides three times a pixel).
class Divider {
 public:
  explicit Divider(uint32_t d = 1) : d_(d), m_(d > 1 ? UINT64_MAX / d + 1 : 0) {}
  uint32_t operator()(uint32_t n) const {
    return d_ > 1 ? uint32_t((static_cast<unsigned __int128>(n) * m_) >> 64) : n;
  }

 private:
  uint32_t d_;
  uint64_t m_;
};

// Makes the grey rows of the label from an image and hands them to the
// driver's page.
class LabelImage {
 public:
  LabelImage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
             ImageReader *reader, const Placement &p)
      : job_(job), options_(options), device_(device), reader_(reader), p_(p) {
    pageW_ = int(options->header.cupsWidth);
    pageH_ = int(options->header.cupsHeight);
    srcW_ = reader->width;
    srcH_ = reader->height;
    // Sums of up to size x 255 stay within 32 bits.
    fast_ = p.xsize < (1 << 24) && p.ysize < (1 << 24);
    divX_ = Divider(uint32_t(p.xsize));
    divY_ = Divider(uint32_t(p.ysize));
    exact_ = uint32_t(p.xsize) <= kMaxExactDivisor && uint32_t(p.ysize) <= kMaxExactDivisor;
    if (exact_) {
      exactX_ = MakeExactDivisor(uint32_t(p.xsize));
      exactY_ = MakeExactDivisor(uint32_t(p.ysize));
      across_[0].assign(p.x.pos.size(), 255);
      across_[1].assign(p.x.pos.size(), 255);
    }
  }

  // False with the reason in reader's error, or canceled.
  bool Print() {
    const bool portrait = p_.orient == IPP_ORIENT_PORTRAIT;
    int band = portrait ? kPortraitBand : int(kBandBytes / size_t(pageW_));
    if (band < 1) band = 1;
    if (band > pageH_) band = pageH_;
    band_.assign(size_t(band) * size_t(pageW_), 255);
    // (One byte more: the row's last pixel again, see Across.)
    rows_[0].assign(size_t(srcW_) + 1, 255);
    rows_[1].assign(size_t(srcW_) + 1, 255);
    nextRow_ = 0;
    for (int y0 = 0; y0 < pageH_; y0 += band) {
      const int y1 = y0 + band < pageH_ ? y0 + band : pageH_;
      memset(band_.data(), 255, band_.size());
      const int a = y0 > p_.y.first ? y0 : p_.y.first, b = y1 < p_.y.end ? y1 : p_.y.end;
      if (a < b && !p_.x.pos.empty() && !FillBand(y0, a, b)) return false;
      for (int y = y0; y < y1; ++y) {
        WriteLine(job_, options_, device_, unsigned(y), &band_[size_t(y - y0) * size_t(pageW_)]);
      }
    }
    return true;
  }

 private:
  // The source pixel at (u, v) of the placed image, clamped to its edges:
  // (row, column) of the file.
  void Source(int u, int v, int *row, int *col) const {
    if (u >= p_.img_w) u = p_.img_w - 1;
    if (v >= p_.img_h) v = p_.img_h - 1;
    switch (p_.orient) {
      case IPP_ORIENT_REVERSE_PORTRAIT:
        *row = srcH_ - 1 - v, *col = srcW_ - 1 - u;
        break;
      case IPP_ORIENT_LANDSCAPE:
        *row = u, *col = srcW_ - 1 - v;
        break;
      case IPP_ORIENT_REVERSE_LANDSCAPE:
        *row = srcH_ - 1 - u, *col = v;
        break;
      default:
        *row = v, *col = u;
        break;
    }
  }

  // Rows kept: the last one read and the one before it.
  const unsigned char *Kept(int row) const { return rows_[row & 1].data(); }

  // A kept file row as output columns (portrait), each pixel blended with
  // the one across by its share, as Blend does: made once a row.
  const unsigned char *Across(int row) {
    const int slot = row & 1;
    unsigned char *h = across_[slot].data();
    if (acrossRow_[slot] != row) {
      if (rightward_)
        BlendAcrossRight(h, Kept(row), c0_.data(), p_.x.err.data(), c0_.size(), uint32_t(p_.xsize),
                         exactX_);
      else
        BlendAcross(h, Kept(row), c0_.data(), c1_.data(), p_.x.err.data(), c0_.size(),
                    uint32_t(p_.xsize), exactX_);
      acrossRow_[slot] = row;
    }
    return h;
  }

  bool Advance() {
    if (papplJobIsCanceled(job_)) {
      reader_->error.clear();
      return false;
    }
    acrossRow_[nextRow_ & 1] = -1;
    unsigned char *row = rows_[nextRow_ & 1].data();
    if (!reader_->ReadRow(row)) return false;
    row[srcW_] = row[srcW_ - 1];
    ++nextRow_;
    return true;
  }

  // Reads the file on to row (from the start again when it is past it).
  bool ReadTo(int row) {
    if (row < nextRow_ - 1) {
      if (!reader_->Restart()) return false;
      nextRow_ = 0;
    }
    while (nextRow_ <= row)
      if (!Advance()) return false;
    return true;
  }

  // An output pixel: the image pixel p, blended (smoothing) with its
  // neighbours across (rt), down (dn) and both (dnrt) by the shares xe and ye.
  unsigned char Blend(unsigned p, unsigned rt, unsigned dn, unsigned dnrt, int xe, int ye) const {
    const uint32_t xs = uint32_t(p_.xsize), ys = uint32_t(p_.ysize);
    if (fast_) {
      const uint32_t p0 = divX_((xs - uint32_t(xe)) * p + uint32_t(xe) * rt);
      const uint32_t p1 = divX_((xs - uint32_t(xe)) * dn + uint32_t(xe) * dnrt);
      return static_cast<unsigned char>(divY_((ys - uint32_t(ye)) * p0 + uint32_t(ye) * p1));
    }
    const long long p0 = ((xs - (long long)xe) * p + xe * (long long)rt) / xs;
    const long long p1 = ((xs - (long long)xe) * dn + xe * (long long)dnrt) / xs;
    return static_cast<unsigned char>(((ys - (long long)ye) * p0 + ye * p1) / ys);
  }

  // The file columns of the placed image's pixels along an axis, and of
  // the pixels after them (clamped to the image's edge).
  void Columns(const Axis &axis, int n, bool across, std::vector<int> *c0,
               std::vector<int> *c1) const {
    c0->resize(axis.pos.size());
    c1->resize(axis.pos.size());
    for (size_t i = 0; i < axis.pos.size(); ++i) {
      const int w = axis.pos[i], next = w + 1 < n ? w + 1 : w;
      int row, col0, col1;
      if (across)
        Source(w, 0, &row, &col0), Source(next, 0, &row, &col1);
      else
        Source(0, w, &row, &col0), Source(0, next, &row, &col1);
      (*c0)[i] = col0;
      (*c1)[i] = col1;
    }
  }

  // The last file row that an output row (portrait, reverse portrait: w is
  // its v) or column (landscape, reverse landscape: w is its u) needs; the
  // other one, when smoothing needs two, is the row before it.
  int LastRow(int w) const {
    const bool turned =
        p_.orient == IPP_ORIENT_LANDSCAPE || p_.orient == IPP_ORIENT_REVERSE_LANDSCAPE;
    int row, next, col;
    if (turned)
      Source(w, 0, &row, &col), Source(w + 1, 0, &next, &col);
    else
      Source(0, w, &row, &col), Source(0, w + 1, &next, &col);
    return reader_->smoothing && next > row ? next : row;
  }

  // Output rows [a, b) of the band that starts at row y0.
  bool FillBand(int y0, int a, int b) {
    const Axis &X = p_.x, &Y = p_.y;
    const bool turned =
        p_.orient == IPP_ORIENT_LANDSCAPE || p_.orient == IPP_ORIENT_REVERSE_LANDSCAPE;
    const bool smooth = reader_->smoothing;
    auto out = [&](int y) { return &band_[size_t(y - y0) * size_t(pageW_)]; };
    if (!turned) {
      // Each output row is one file row, blended with the next one down the
      // placed image; in reverse portrait the rows further down the label
      // need rows further up the file.
      const size_t n = X.pos.size();
      if (c0_.empty()) {
        Columns(X, p_.img_w, true, &c0_, &c1_);
        // A row of an image shown pixel for pixel is a copy; and where no
        // pixel takes a share of its right-hand neighbour, a row that takes
        // none of the next one's is its file row's pixels, unblended.
        contiguous_ = true;
        for (size_t i = 1; i < n && contiguous_; ++i) contiguous_ = c0_[i] == c0_[0] + int(i);
        unblendedX_ = true;
        for (size_t i = 0; i < n && unblendedX_; ++i) unblendedX_ = X.err[i] <= 0;
        // Each pixel's neighbour across is the next one in the row (the
        // last pixel's is itself, which the row's extra byte repeats).
        rightward_ = true;
        for (size_t i = 0; i < n && rightward_; ++i)
          rightward_ = c1_[i] == c0_[i] + 1 || (c1_[i] == c0_[i] && c0_[i] == srcW_ - 1);
      }
      const bool down = p_.orient == IPP_ORIENT_PORTRAIT;
      for (int k = 0; k < b - a; ++k) {
        const int y = down ? a + k : b - 1 - k;
        const int v = Y.pos[size_t(y - Y.first)], ye = Y.err[size_t(y - Y.first)];
        if (!ReadTo(LastRow(v))) return false;
        int row, col, next_row;
        Source(0, v, &row, &col);
        Source(0, v + 1, &next_row, &col);
        const unsigned char *p = Kept(row), *dn = Kept(next_row);
        unsigned char *line = out(y) + X.first;
        if (!smooth || ye < 0 || (ye == 0 && unblendedX_)) {
          if (contiguous_)
            memcpy(line, p + c0_[0], n);
          else
            for (size_t i = 0; i < n; ++i) line[i] = p[c0_[i]];
          continue;
        }
        if (exact_) {
          // Blended across once a file row, then down: the same sums as
          // Blend's, in the same order.
          const unsigned char *h0 = Across(row);
          if (ye == 0) {
            memcpy(line, h0, n);
            continue;
          }
          BlendDown(line, h0, Across(next_row), X.err.data(), n, uint32_t(p_.ysize), uint32_t(ye),
                    exactY_);
          continue;
        }
        for (size_t i = 0; i < n; ++i) {
          const int xe = X.err[i];
          line[i] = xe < 0 ? p[c0_[i]] : Blend(p[c0_[i]], p[c1_[i]], dn[c0_[i]], dn[c1_[i]], xe, ye);
        }
      }
      return true;
    }
    // Each output column is one file row (blended with the next one across
    // the placed image), for all the band's rows; the output rows are file
    // columns.
    if (c0_.empty()) Columns(Y, p_.img_h, false, &c0_, &c1_);
    const bool right = p_.orient == IPP_ORIENT_LANDSCAPE;
    const int n = X.end - X.first;
    for (int k = 0; k < n; ++k) {
      const int x = right ? X.first + k : X.end - 1 - k;
      const size_t i = size_t(x - X.first);
      const int u = X.pos[i], xe = X.err[i];
      if (!ReadTo(LastRow(u))) return false;
      int row, col, next_row;
      Source(u, 0, &row, &col);
      Source(u + 1, 0, &next_row, &col);
      const unsigned char *p = Kept(row), *rt = Kept(next_row);
      for (int y = a; y < b; ++y) {
        const size_t j = size_t(y - Y.first);
        const int ye = Y.err[j];
        out(y)[x] = !smooth || xe < 0 || ye < 0
                        ? p[c0_[j]]
                        : Blend(p[c0_[j]], rt[c0_[j]], p[c1_[j]], rt[c1_[j]], xe, ye);
      }
    }
    return true;
  }

  pappl_job_t *job_;
  pappl_pr_options_t *options_;
  pappl_device_t *device_;
  ImageReader *reader_;
  const Placement &p_;
  int pageW_ = 0, pageH_ = 0, srcW_ = 0, srcH_ = 0;
  std::vector<unsigned char> band_;
  std::vector<unsigned char> rows_[2];
  std::vector<int> c0_, c1_;  // file columns (see Columns)
  bool exact_ = false;        // sizes that exactX_ and exactY_ divide by
  ExactDivisor exactX_, exactY_;
  std::vector<unsigned char> across_[2];  // Across's rows, by kept row
  int acrossRow_[2] = {-1, -1};
  bool contiguous_ = false;   // c0_ is one run of columns, left to right
  bool unblendedX_ = false;   // no output pixel blends with the one across
  bool rightward_ = false;    // c1_ is c0_ + 1 (Across reads both at once)
  bool fast_ = false;
  Divider divX_, divY_;
  int nextRow_ = 0;
};

// Ends a job whose document cannot be printed: one line in the log, the
// reason as the job's state message.
bool refuse(pappl_job_t *job, const ImageReader &reader, const std::string &why) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  papplJobSetMessage(job, "%s", why.c_str());
  papplJobSetReasons(job,
                     reader.unprintable ? PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR
                                        : PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                     PAPPL_JREASON_NONE);
  return false;
}

bool print_image(pappl_job_t *job, pappl_device_t *device, ImageReader *reader) {
  papplJobSetImpressions(job, 1);
  if (!reader->Open()) return refuse(job, *reader, reader->error);

  // The label's page as 8-bit grey, whatever colour mode the job asks.
  std::unique_ptr<pappl_pr_options_t, void (*)(pappl_pr_options_t *)> options(
      papplJobCreatePrintOptions(job, 1, false), papplJobDeletePrintOptions);
  if (!options) return refuse(job, *reader, "Unable to allocate memory for the job's options.");
  cups_page_header2_t &h = options->header;
  h.cupsColorSpace = CUPS_CSPACE_SW;
  h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
  h.cupsNumColors = 1;
  h.cupsBytesPerLine = h.cupsWidth;
  Placement placement;
  std::string why;
  if (!place(job, options.get(), reader->width, reader->height, reader->ppi, &placement, &why))
    return refuse(job, *reader, why);
  options->orientation_requested = IPP_ORIENT_PORTRAIT;

  if (!StartJob(job, options.get(), device)) return false;
  if (!StartPage(job, options.get(), device, 1)) {
    EndJob(job, options.get(), device);
    return false;
  }
  LabelImage label(job, options.get(), device, reader, placement);
  if (!label.Print()) {
    // The page is dropped unwritten: nothing of it reaches the printer.
    EndJob(job, options.get(), device);
    if (papplJobIsCanceled(job)) return true;
    return refuse(job, *reader, reader->error);
  }
  const bool ok = EndPage(job, options.get(), device, 1);
  // (One impression a copy, as PAPPL counts them.)
  if (ok) papplJobSetImpressionsCompleted(job, options->copies > 0 ? options->copies : 1);
  return EndJob(job, options.get(), device) && ok;
}

void limits(pappl_job_t *job, int *max_w, int *max_h, size_t *max_size) {
  *max_size = papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)), max_w, max_h);
}

}  // namespace

bool FilterPNG(pappl_job_t *job, pappl_device_t *device, void *data) {
  (void)data;
  int w, h;
  size_t size;
  limits(job, &w, &h, &size);
  PngReader reader(papplJobGetFilename(job), w, h, size);
  return print_image(job, device, &reader);
}

bool FilterJPEG(pappl_job_t *job, pappl_device_t *device, void *data) {
  (void)data;
  int w, h;
  size_t size;
  limits(job, &w, &h, &size);
  JpegReader reader(papplJobGetFilename(job), w, h, size);
  return print_image(job, device, &reader);
}

void AddImageFilters(pappl_system_t *system) {
  papplSystemAddMIMEFilter(system, "image/png", kOutputFormat, FilterPNG, nullptr);
  papplSystemAddMIMEFilter(system, "image/jpeg", kOutputFormat, FilterJPEG, nullptr);
}

}  // namespace lumbrelapp
