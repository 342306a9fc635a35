// PNG and JPEG documents of every kind for the printer application's image
// tests, all showing one pattern of dark and light 16 x 16 blocks (so that
// JPEG's blocks and colour subsampling keep every block one value), and the
// check of a printed label against that pattern.
//   make_test_image png KIND OUT [W H [TURN [interlace] [zoom=N] [dy=N]]]
//       KIND: g1 g2 g4 g8 g16 (grey of that depth), pal (palette), palt
//       (palette with transparent entries), ga8 (grey and alpha), rgb8,
//       rgb16, rgba8, rgba16; written at 203 pixels per inch
//   make_test_image jpeg KIND OUT [W H [TURN]]
//       KIND: grey, ycc (colour, as cameras write it), rgb (colour stored
//       as RGB, without a resolution), cmyk (inverted, with Adobe's marker), cmyk-plain (no
//       marker), progressive, two (two components: not printable)
//   make_test_image check LABEL.png PAGE_W PAGE_H [TURN]
//       the label (tspl-tool png) holds the pattern, turned, centred on a
//       page of PAGE_W x PAGE_H dots, pixel for pixel, and nothing else
//   make_test_image patch IN OUT W H
//       a copy of a PNG or JPEG whose header declares W x H pixels
// zoom=N draws each pixel of the pattern N x N, dy=N from the pattern's row N
// on.  TURN: 0, ccw, 180 or cw: the pattern turned a quarter counter-clockwise,
// a half, or a quarter clockwise (what orientation-requested landscape,
// reverse-portrait and reverse-landscape do to an image).
// The default size is 144 x 96 pixels.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>
#include <string>
#include <vector>

namespace {

// The colours of the blocks: each clearly darker (prints) or lighter (does
// not) than the printer's threshold, in luminance.
struct Colour {
  unsigned char r, g, b;
  bool dark;
};
const Colour kColours[] = {
    {0, 0, 0, true},        {255, 255, 255, false}, {200, 0, 0, true},
    {255, 230, 0, false},   {0, 0, 200, true},      {150, 255, 255, false},
    {0, 100, 0, true},      {230, 230, 230, false},
};

// The block at column bx, row by: no two neighbours alike, no symmetry.
int block(int bx, int by) { return (bx * 3 + by * 5 + (bx * by) % 3) % 8; }

int luma(const Colour &c) { return (19595 * c.r + 38470 * c.g + 7471 * c.b + 32768) >> 16; }

struct Pattern {
  int w, h;
  std::vector<int> colour;  // w * h block colours
  int at(int x, int y) const { return colour[size_t(y) * size_t(w) + size_t(x)]; }
};

// The pattern of w x h pixels, turned; each of its pixels zoom x zoom
// pixels, from its row dy on.
Pattern pattern(int w, int h, const std::string &turn, int zoom = 1, int dy = 0) {
  Pattern base{w, h, std::vector<int>(size_t(w) * size_t(h))};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      base.colour[size_t(y) * size_t(w) + size_t(x)] = block(x / zoom / 16, (y / zoom + dy) / 16);
  if (turn.empty() || turn == "0") return base;
  const bool quarter = turn == "ccw" || turn == "cw";
  Pattern t{quarter ? h : w, quarter ? w : h, std::vector<int>(size_t(w) * size_t(h))};
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) {
      int sx, sy;
      if (turn == "ccw")
        sx = w - 1 - y, sy = x;
      else if (turn == "cw")
        sx = y, sy = h - 1 - x;
      else
        sx = w - 1 - x, sy = h - 1 - y;
      t.colour[size_t(y) * size_t(t.w) + size_t(x)] = base.at(sx, sy);
    }
  return t;
}

// ---- PNG ----------------------------------------------------------------------

// The library's errors end here (its header and row calls are made with
// values that it takes).
bool encode(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

int write_png(const std::string &kind, const char *out, const Pattern &p, bool interlace) {
  int type = PNG_COLOR_TYPE_GRAY, depth = 8;
  if (kind == "g1") depth = 1;
  else if (kind == "g2") depth = 2;
  else if (kind == "g4") depth = 4;
  else if (kind == "g8") depth = 8;
  else if (kind == "g16") depth = 16;
  else if (kind == "pal" || kind == "palt") type = PNG_COLOR_TYPE_PALETTE;
  else if (kind == "ga8") type = PNG_COLOR_TYPE_GRAY_ALPHA;
  else if (kind == "rgb8") type = PNG_COLOR_TYPE_RGB;
  else if (kind == "rgb16") type = PNG_COLOR_TYPE_RGB, depth = 16;
  else if (kind == "rgba8") type = PNG_COLOR_TYPE_RGB_ALPHA;
  else if (kind == "rgba16") type = PNG_COLOR_TYPE_RGB_ALPHA, depth = 16;
  else {
    fprintf(stderr, "unknown PNG kind %s\n", kind.c_str());
    return 2;
  }
  FILE *f = fopen(out, "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(p.w), png_uint_32(p.h), depth, type,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 7992, 7992, PNG_RESOLUTION_METER);  // 203 pixels per inch
  if (type == PNG_COLOR_TYPE_PALETTE) {
    // palt: entries 8 to 15 are black and fully transparent, which prints
    // as white; the light blocks use entry 8.
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; ++i) {
      const Colour &c = kColours[i % 8];
      palette[i] = i < 8 ? png_color{c.r, c.g, c.b} : png_color{0, 0, 0};
      alpha[i] = i < 8 ? 255 : 0;
    }
    png_set_PLTE(png, info, palette, 16);
    if (kind == "palt") png_set_tRNS(png, info, alpha, 16, nullptr);
  }
  const int channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : type == PNG_COLOR_TYPE_GRAY_ALPHA                        ? 2
                                                                                  : 1;
  const int bytes = depth == 16 ? 2 : 1;
  std::vector<png_byte> rows(size_t(p.h) * size_t(p.w) * size_t(channels * bytes) + 16);
  std::vector<png_bytep> pointers(size_t(p.h));
  const size_t stride = (size_t(p.w) * size_t(channels) * size_t(depth) + 7) / 8;
  for (int y = 0; y < p.h; ++y) {
    png_bytep row = &rows[size_t(y) * stride];
    pointers[size_t(y)] = row;
    memset(row, 0, stride);
    for (int x = 0; x < p.w; ++x) {
      const int ci = p.at(x, y);
      const Colour &c = kColours[ci];
      const int grey = luma(c);
      // A value of each sample, 8 or 16 bits.
      auto put = [&](int index, int v8) {
        if (bytes == 2) {
          const int v16 = v8 * 257;
          row[index * 2] = png_byte(v16 >> 8);
          row[index * 2 + 1] = png_byte(v16 & 0xFF);
        } else {
          row[index] = png_byte(v8);
        }
      };
      if (type == PNG_COLOR_TYPE_GRAY && depth < 8) {
        // Dark blocks at the darkest level that is not black every other
        // block, light ones at the lightest that is not white: the levels
        // must be scaled to 8 bits, not kept.
        const int max = (1 << depth) - 1;
        const bool odd = (x / 16 + y / 16) % 2;
        const int level = c.dark ? (odd && depth > 1 ? 1 : 0) : (odd && depth > 1 ? max - 1 : max);
        const int bit = x * depth;
        row[bit / 8] = png_byte(row[bit / 8] | (level << (8 - depth - bit % 8)));
      } else if (type == PNG_COLOR_TYPE_GRAY) {
        put(x, grey);
      } else if (type == PNG_COLOR_TYPE_PALETTE) {
        // palt: light blocks drawn with a transparent black entry
        row[x] = png_byte(kind == "palt" && !c.dark ? 8 : ci);
      } else if (type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Light blocks: black, fully transparent; dark ones: black at half
        // cover (127 over white) or opaque grey.
        if (!c.dark) put(x * 2, 0), put(x * 2 + 1, 0);
        else if ((x / 16) % 2) put(x * 2, 0), put(x * 2 + 1, 128);
        else put(x * 2, grey), put(x * 2 + 1, 255);
      } else {
        const int n = channels;
        if (n == 4 && !c.dark) {
          put(x * 4, 0), put(x * 4 + 1, 0), put(x * 4 + 2, 0), put(x * 4 + 3, 0);
        } else {
          put(x * n, c.r), put(x * n + 1, c.g), put(x * n + 2, c.b);
          if (n == 4) put(x * 4 + 3, 255);
        }
      }
    }
  }
  const bool written = encode(png, info, pointers.data());
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0 && written ? 0 : 1;
}

// ---- JPEG ---------------------------------------------------------------------

int write_jpeg(const std::string &kind, const char *out, const Pattern &p) {
  FILE *f = fopen(out, "wb");
  if (!f) return 1;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(p.w);
  c.image_height = JDIMENSION(p.h);
  bool cmyk = false, inverted = false;
  if (kind == "grey") {
    c.input_components = 1, c.in_color_space = JCS_GRAYSCALE;
  } else if (kind == "ycc" || kind == "rgb" || kind == "progressive") {
    c.input_components = 3, c.in_color_space = JCS_RGB;
  } else if (kind == "cmyk" || kind == "cmyk-plain") {
    c.input_components = 4, c.in_color_space = JCS_CMYK;
    cmyk = true;
    inverted = kind == "cmyk";
  } else if (kind == "two") {
    c.input_components = 2, c.in_color_space = JCS_UNKNOWN;
  } else {
    fprintf(stderr, "unknown JPEG kind %s\n", kind.c_str());
    return 2;
  }
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (kind == "rgb") jpeg_set_colorspace(&c, JCS_RGB);
  if (kind == "progressive") jpeg_simple_progression(&c);
  if (cmyk) c.write_Adobe_marker = inverted ? TRUE : FALSE;
  c.density_unit = 1;
  c.X_density = c.Y_density = 203;
  // (A JFIF header, which carries the resolution, makes three components
  // YCbCr to the reader: an RGB file goes without, as such files do.)
  c.write_JFIF_header = kind == "rgb" ? FALSE : TRUE;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(p.w) * size_t(c.input_components));
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const Colour &k = kColours[p.at(x, y)];
      JSAMPLE *s = &row[size_t(x) * size_t(c.input_components)];
      if (c.input_components == 1) {
        s[0] = JSAMPLE(luma(k));
      } else if (c.input_components == 2) {
        s[0] = JSAMPLE(luma(k)), s[1] = 128;
      } else if (!cmyk) {
        s[0] = k.r, s[1] = k.g, s[2] = k.b;
      } else {
        // Ink: black in K alone, colours in C, M, Y.
        unsigned ink[4];
        if (k.r == k.g && k.g == k.b)
          ink[0] = ink[1] = ink[2] = 0, ink[3] = 255u - k.r;
        else
          ink[0] = 255u - k.r, ink[1] = 255u - k.g, ink[2] = 255u - k.b, ink[3] = 0;
        for (int i = 0; i < 4; ++i) s[i] = JSAMPLE(inverted ? 255 - ink[i] : ink[i]);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return fclose(f) == 0 ? 0 : 1;
}

// ---- check --------------------------------------------------------------------

int check(const char *label, int page_w, int page_h, const std::string &turn, int w, int h) {
  FILE *f = fopen(label, "rb");
  if (!f) {
    perror(label);
    return 1;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    fclose(f);
    fprintf(stderr, "%s: not a PNG\n", label);
    return 1;
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  const int lw = int(png_get_image_width(png, info)), lh = int(png_get_image_height(png, info));
  png_bytepp rows = png_get_rows(png, info);
  const Pattern p = pattern(w, h, turn);
  const int x0 = (page_w - p.w) / 2, y0 = (page_h - p.h) / 2;
  long wrong = 0;
  int fx = -1, fy = -1;
  for (int y = 0; y < lh; ++y)
    for (int x = 0; x < lw; ++x) {
      const bool inside = x >= x0 && y >= y0 && x < x0 + p.w && y < y0 + p.h;
      const bool dark = inside && kColours[p.at(x - x0, y - y0)].dark;
      if ((rows[y][x] == 0) != dark) {
        if (wrong++ == 0) fx = x, fy = y;
      }
    }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  if (wrong) {
    fprintf(stderr, "%s: %ld dots wrong, the first at %d,%d\n", label, wrong, fx, fy);
    return 1;
  }
  return 0;
}

// ---- patch --------------------------------------------------------------------

void put32(unsigned char *p, unsigned long v) {
  p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16), p[2] = (unsigned char)(v >> 8),
  p[3] = (unsigned char)v;
}

int patch(const char *in, const char *out, unsigned long w, unsigned long h) {
  FILE *f = fopen(in, "rb");
  if (!f) return 1;
  std::vector<unsigned char> b;
  int ch;
  while ((ch = fgetc(f)) != EOF) b.push_back((unsigned char)ch);
  fclose(f);
  if (b.size() > 33 && b[0] == 0x89 && memcmp(&b[12], "IHDR", 4) == 0) {
    put32(&b[16], w);
    put32(&b[20], h);
    put32(&b[29], crc32(crc32(0, nullptr, 0), &b[12], 17));
  } else {
    // The first start-of-frame marker: height and width after length and
    // precision.
    size_t i = 2;
    while (i + 9 < b.size() && !(b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2))) ++i;
    if (i + 9 >= b.size() || w > 65535 || h > 65535) return 1;
    b[i + 5] = (unsigned char)(h >> 8), b[i + 6] = (unsigned char)h;
    b[i + 7] = (unsigned char)(w >> 8), b[i + 8] = (unsigned char)w;
  }
  f = fopen(out, "wb");
  if (!f) return 1;
  fwrite(b.data(), 1, b.size(), f);
  return fclose(f) == 0 ? 0 : 1;
}

int usage() {
  fprintf(stderr,
          "usage: make_test_image png|jpeg KIND OUT [W H [TURN [interlace] [zoom=N] [dy=N]]]\n"
          "       make_test_image check LABEL.png PAGE_W PAGE_H [TURN [W H]]\n"
          "       make_test_image patch IN OUT W H\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return usage();
  const std::string cmd = argv[1];
  if (cmd == "png" || cmd == "jpeg") {
    const int w = argc > 5 ? atoi(argv[4]) : 144, h = argc > 5 ? atoi(argv[5]) : 96;
    // Options after TURN: interlace, zoom=N, dy=N.
    bool interlace = false;
    int zoom = 1, dy = 0;
    for (int i = 7; i < argc; ++i) {
      if (strcmp(argv[i], "interlace") == 0) interlace = true;
      else if (strncmp(argv[i], "zoom=", 5) == 0) zoom = atoi(argv[i] + 5);
      else if (strncmp(argv[i], "dy=", 3) == 0) dy = atoi(argv[i] + 3);
      else return usage();
    }
    const Pattern p = pattern(w, h, argc > 6 ? argv[6] : "0", zoom > 0 ? zoom : 1, dy);
    if (cmd == "png") return write_png(argv[2], argv[3], p, interlace);
    return write_jpeg(argv[2], argv[3], p);
  }
  if (cmd == "check" && argc >= 5) {
    const int w = argc > 7 ? atoi(argv[6]) : 144, h = argc > 7 ? atoi(argv[7]) : 96;
    return check(argv[2], atoi(argv[3]), atoi(argv[4]), argc > 5 ? argv[5] : "0", w, h);
  }
  if (cmd == "patch" && argc == 6) return patch(argv[2], argv[3], strtoul(argv[4], nullptr, 10), strtoul(argv[5], nullptr, 10));
  return usage();
}
