// How a page's pixels become the printed label: the Dither and Transfer
// settings (settled from the PPD and the job), raster of every grey kind a
// user can send to the queue, raster the filter cannot print, and pages
// sent as bands of rows.
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumbrel.h"
#include "test_support.h"

namespace {

// ---- settings ----------------------------------------------------------------

TEST(ImageOptions, SettleFromDefaultsThePpdAndTheJob) {
  const std::string both = "*DefaultDither: Ordered\n*DefaultTransfer: Bands\n";
  struct {
    const char *ppd;  // the PPD's defaults; nullptr: no PPD
    Options options;
    int dither, transfer;
  } cases[] = {
      {nullptr, {}, kDitherNone, kTransferFull},
      {"", {}, kDitherNone, kTransferFull},
      {both.c_str(), {}, kDitherOrdered, kTransferBands},
      {both.c_str(), {{"Dither", "Diffusion"}, {"Transfer", "Full"}}, kDitherDiffusion, kTransferFull},
      {both.c_str(), {{"Dither", "None"}}, kDitherNone, kTransferBands},
      {nullptr, {{"Dither", "Ordered"}, {"Transfer", "Bands"}}, kDitherOrdered, kTransferBands},
      // A keyword the filter does not know, in any spelling, leaves the
      // setting as it was; so does an option name in another spelling.
      {both.c_str(), {{"Dither", "Bogus"}, {"Transfer", ""}}, kDitherOrdered, kTransferBands},
      {nullptr, {{"Dither", "ordered"}, {"Transfer", "bands"}}, kDitherNone, kTransferFull},
      {nullptr, {{"dither", "Diffusion"}, {"TRANSFER", "Bands"}}, kDitherNone, kTransferFull},
      {"*DefaultDither: Fancy\n*DefaultTransfer: 1\n", {}, kDitherNone, kTransferFull},
      // The first option of each name counts, as for the other options,
      // even when its keyword is unknown.
      {nullptr, {{"Dither", "Ordered"}, {"Dither", "Diffusion"}}, kDitherOrdered, kTransferFull},
      {nullptr, {{"Transfer", "Bands"}, {"Transfer", "Full"}}, kDitherNone, kTransferBands},
      {nullptr, {{"Dither", "Bogus"}, {"Dither", "Diffusion"}}, kDitherNone, kTransferFull},
  };
  FILE *saved = pLogFile;
  pLogFile = nullptr;
  for (const auto &c : cases) {
    std::string label = c.ppd ? c.ppd : "(no PPD)";
    for (const auto &o : c.options) label += " " + o.first + "=" + o.second;
    TempDir dir;
    const std::string ppd = c.ppd ? PpdWith(dir, c.ppd) : "";
    const LabelDoc doc = Settle(c.options, c.ppd ? ppd.c_str() : nullptr);
    EXPECT_EQ(doc.dither, c.dither) << label;
    EXPECT_EQ(doc.transfer, c.transfer) << label;
    // The other settings are untouched by these options.
    EXPECT_EQ(doc.pageWidth, 60) << label;
    EXPECT_EQ(doc.darkness, 7) << label;
  }
  pLogFile = saved;
}

TEST(ImageOptions, QueuePpdOffersEveryKeywordTheFilterReads) {
  ppd_file_t *ppd = ppdOpenFile(LUMBREL_PPD);
  ASSERT_NE(ppd, nullptr);
  const struct {
    const char *option, *fallback;
    std::vector<const char *> choices;
  } options[] = {{"Dither", "None", {"None", "Ordered", "Diffusion"}},
                 {"Transfer", "Full", {"Full", "Bands"}}};
  for (const auto &o : options) {
    ppd_option_t *opt = ppdFindOption(ppd, o.option);
    ASSERT_NE(opt, nullptr) << o.option;
    EXPECT_STREQ(opt->defchoice, o.fallback);
    EXPECT_EQ(opt->num_choices, int(o.choices.size())) << o.option;
    for (const char *choice : o.choices) EXPECT_NE(ppdFindChoice(opt, choice), nullptr) << choice;
  }
  ppdClose(ppd);
  // Each choice the PPD offers, given as a job option, reaches the settings.
  const std::pair<Options, std::pair<int, int>> jobs[] = {
      {{}, {kDitherNone, kTransferFull}},
      {{{"Dither", "Ordered"}}, {kDitherOrdered, kTransferFull}},
      {{{"Dither", "Diffusion"}, {"Transfer", "Bands"}}, {kDitherDiffusion, kTransferBands}},
  };
  FILE *saved = pLogFile;
  pLogFile = nullptr;
  for (const auto &j : jobs) {
    const LabelDoc doc = Settle(j.first, LUMBREL_PPD);
    EXPECT_EQ(doc.dither, j.second.first);
    EXPECT_EQ(doc.transfer, j.second.second);
  }
  pLogFile = saved;
}

// ---- reading the filter's output ----------------------------------------------

struct Bitmap {
  long x = 0, y = 0;
  size_t row_bytes = 0, rows = 0;
  std::string data;
  bool dot(size_t bx, size_t by) const {
    return !(static_cast<unsigned char>(data[by * row_bytes + bx / 8]) & (0x80 >> (bx % 8)));
  }
};

struct Page {
  std::vector<std::string> lines;  // every line but the BITMAPs, CR LF removed
  std::vector<Bitmap> bitmaps;
  // The dots the printer prints: every bitmap ORed onto the cleared label.
  std::set<std::pair<long, long>> dots() const {
    std::set<std::pair<long, long>> d;
    for (const Bitmap &b : bitmaps)
      for (size_t y = 0; y < b.rows; ++y)
        for (size_t x = 0; x < b.row_bytes * 8; ++x)
          if (b.dot(x, y)) d.insert({b.x + long(x), b.y + long(y)});
    return d;
  }
};

// Splits a job into pages; a page ends with its PRINT line.  A job that
// does not parse fails the test.
std::vector<Page> Parse(const std::string &job) {
  std::vector<Page> pages(1);
  size_t at = 0;
  while (at < job.size()) {
    if (job.compare(at, 7, "BITMAP ") == 0) {
      Bitmap b;
      int used = 0, mode = -1;
      if (sscanf(job.c_str() + at, "BITMAP %ld,%ld,%zu,%zu,%d,%n", &b.x, &b.y, &b.row_bytes,
                 &b.rows, &mode, &used) != 5 || mode != 1) {
        ADD_FAILURE() << "malformed BITMAP line at " << at;
        return {};
      }
      at += size_t(used);
      const size_t size = b.row_bytes * b.rows;
      if (job.size() < at + size + 2 || job.compare(at + size, 2, "\r\n") != 0) {
        ADD_FAILURE() << "BITMAP data of the wrong size at " << at;
        return {};
      }
      b.data = job.substr(at, size);
      at += size + 2;
      pages.back().bitmaps.push_back(b);
      continue;
    }
    const size_t end = job.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF at " << at;
      return {};
    }
    pages.back().lines.push_back(job.substr(at, end - at));
    at = end + 2;
    if (pages.back().lines.back().compare(0, 6, "PRINT ") == 0) pages.emplace_back();
  }
  EXPECT_TRUE(pages.back().lines.empty() && pages.back().bitmaps.empty()) << "a page without PRINT";
  pages.pop_back();
  return pages;
}


// ---- raster of any kind ---------------------------------------------------------

struct RasterPage {
  cups_page_header2_t header;
  std::string bytes;  // cupsBytesPerLine * cupsHeight
};

// A raster stream written by libcups's writer, row by row.
std::string Raster(const std::vector<RasterPage> &pages, bool compressed) {
  TempDir dir;
  const std::string path = dir.file("r.ras");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  cups_raster_t *ras = cupsRasterOpen(fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
  for (const RasterPage &p : pages) {
    cups_page_header2_t h = p.header;
    EXPECT_TRUE(cupsRasterWriteHeader2(ras, &h));
    const unsigned bpl = p.header.cupsBytesPerLine;
    for (unsigned r = 0; r < p.header.cupsHeight; ++r) {
      std::string row = p.bytes.substr(size_t(r) * bpl, bpl);
      EXPECT_EQ(cupsRasterWritePixels(ras, reinterpret_cast<unsigned char *>(&row[0]), bpl), bpl);
    }
  }
  cupsRasterClose(ras);
  close(fd);
  return ReadFile(path);
}

cups_page_header2_t Header(unsigned width, unsigned height, cups_cspace_t space, unsigned bits_per_color,
                           unsigned colors) {
  cups_page_header2_t h = GrayRasterHeader(width, height, 1);
  h.cupsColorSpace = space;
  h.cupsBitsPerColor = bits_per_color;
  h.cupsBitsPerPixel = bits_per_color * colors;
  h.cupsNumColors = colors;
  h.cupsBytesPerLine = (width * h.cupsBitsPerPixel + 7) / 8;
  return h;
}

// The page as 8-bit grey raster of space (W, sW: 255 white; K: 0 white).
RasterPage Gray8(const GrayPage &g, cups_cspace_t space) {
  RasterPage p{Header(g.width, g.height, space, 8, 1), std::string(g.pixels.begin(), g.pixels.end())};
  p.header.NumCopies = g.copies;
  if (space == CUPS_CSPACE_K)
    for (char &c : p.bytes) c = static_cast<char>(255 - static_cast<unsigned char>(c));
  return p;
}

// The page as 1-bit raster: a pixel of 160 or darker is black.  W: a 1 bit
// is white; K: a 1 bit is black.  The bits past the width are black, which
// must not print.
RasterPage Bits1(const GrayPage &g, cups_cspace_t space) {
  RasterPage p{Header(g.width, g.height, space, 1, 1), ""};
  p.header.NumCopies = g.copies;
  const unsigned bpl = p.header.cupsBytesPerLine;
  p.bytes.assign(size_t(bpl) * g.height, space == CUPS_CSPACE_K ? '\xFF' : '\0');
  for (unsigned y = 0; y < g.height; ++y)
    for (unsigned x = 0; x < g.width; ++x) {
      char &byte = p.bytes[size_t(y) * bpl + x / 8];
      if (g.pixels[size_t(y) * g.width + x] > 160) byte = static_cast<char>(byte ^ (0x80 >> (x % 8)));
    }
  return p;
}

unsigned char Stripes(unsigned x, unsigned y) {
  return static_cast<unsigned char>((x * 7 + y * 13) % 3 == 0 ? 40 : 220);
}

// The output of the filter for a raster stream, with these job options.
FilterRun RunOn(const std::string &raster, const std::string &options = "") {
  TempDir dir;
  return RunFilter(JobArgs(options), dir.write("in.ras", raster), nullptr);
}

// ---- dithering through the filter ----------------------------------------------

TEST(ImageFilter, DitherSetsHowMidGreyPrints) {
  // Mid-grey (128) over the page, with a black square and a white square:
  // the threshold prints the grey as solid black, both dither modes print
  // half of it; black stays black and white stays white in every mode.
  const unsigned w = 96, h = 64;
  const GrayPage page = MakePage(w, h, 1, [](unsigned x, unsigned y) -> unsigned char {
    if (x < 16 && y < 16) return 0;
    if (x >= 80 && y < 16) return 255;
    return 128;
  });
  const double grey_pixels = double(w * h - 2 * 16 * 16);
  const std::string raster = RasterBytes({page}, false);
  const FilterRun plain = RunOn(raster);
  struct {
    const char *options;
    double lo, hi;  // share of the grey pixels that print
  } cases[] = {{"Dither=None", 1.0, 1.0}, {"Dither=Ordered", 0.5, 0.5}, {"Dither=Diffusion", 0.48, 0.52}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    const FilterRun run = RunOn(raster, c.options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "PAGE: 1 1\n");
    const std::vector<Page> pages = Parse(run.out);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].bitmaps.size(), 1u);
    const Bitmap &b = pages[0].bitmaps[0];
    size_t black = 0, white = 0, grey = 0;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        if (x < 16 && y < 16) black += b.dot(x, y);
        else if (x >= 80 && y < 16) white += b.dot(x, y);
        else grey += b.dot(x, y);
      }
    EXPECT_EQ(black, 16u * 16u);
    EXPECT_EQ(white, 0u);
    EXPECT_GE(double(grey) / grey_pixels, c.lo);
    EXPECT_LE(double(grey) / grey_pixels, c.hi);
    // Only the bitmap's bits depend on the mode.
    EXPECT_EQ(pages[0].lines, Parse(plain.out)[0].lines);
  }
  // None is the threshold of a job without the option, byte for byte.
  EXPECT_TRUE(RunOn(raster, "Dither=None").out == plain.out);
}

// ---- raster of other kinds --------------------------------------------------------

TEST(ImageFilter, GreyOfEveryKindPrintsAsTheQueuesOwn) {
  // The same page as the queue's 8-bit white-high grey and as each other
  // kind a user can send; 1-bit pages are the page after the threshold.
  // Pages tall and wide enough to be read in several runs, with an odd
  // width, and cut short too: rows that never arrive print blank.
  const GrayPage page = MakePage(1001, 700, 2, Stripes);
  const struct {
    const char *what;
    RasterPage raster;
  } kinds[] = {
      {"8-bit sW", Gray8(page, CUPS_CSPACE_SW)},
      {"8-bit K", Gray8(page, CUPS_CSPACE_K)},
      {"1-bit W", Bits1(page, CUPS_CSPACE_W)},
      {"1-bit sW", Bits1(page, CUPS_CSPACE_SW)},
      {"1-bit K", Bits1(page, CUPS_CSPACE_K)},
  };
  for (bool compressed : {false, true}) {
    const std::string queue_raster = Raster({Gray8(page, CUPS_CSPACE_W)}, compressed);
    const FilterRun queue = RunOn(queue_raster);
    ASSERT_EQ(queue.err, "PAGE: 1 2\n");
    for (const auto &k : kinds) {
      SCOPED_TRACE(std::string(k.what) + (compressed ? ", compressed" : ", plain"));
      const std::string raster = Raster({k.raster}, compressed);
      const FilterRun run = RunOn(raster);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "PAGE: 1 2\n");
      EXPECT_TRUE(run.out == queue.out) << run.out.substr(0, 300);

      // Cut after a few bytes of row 400 (past the first run of rows).
      RasterPage head = k.raster;
      head.header.cupsHeight = 400;
      head.bytes.resize(size_t(400) * head.header.cupsBytesPerLine);
      const std::string cut = raster.substr(0, Raster({head}, compressed).size() + 3);
      const FilterRun cut_run = RunOn(cut);
      EXPECT_EQ(cut_run.err, "PAGE: 1 2\n");
      const std::vector<Page> got = Parse(cut_run.out), whole = Parse(run.out);
      ASSERT_EQ(got.size(), 1u);
      const Bitmap &b = got[0].bitmaps.at(0), &full = whole[0].bitmaps.at(0);
      ASSERT_EQ(b.data.size(), full.data.size());
      EXPECT_EQ(b.data.substr(0, 400 * b.row_bytes), full.data.substr(0, 400 * b.row_bytes));
      EXPECT_EQ(b.data.substr(401 * b.row_bytes), std::string(299 * b.row_bytes, '\xFF'))
          << "rows that never arrived are not blank";
    }
  }
}

TEST(ImageFilter, DitherAppliesToBlackHighGreyAlike) {
  const GrayPage page = MakePage(203, 50, 1, [](unsigned x, unsigned y) -> unsigned char {
    return static_cast<unsigned char>((x + 3 * y) % 256);
  });
  for (const char *options : {"Dither=Ordered", "Dither=Diffusion"}) {
    SCOPED_TRACE(options);
    const FilterRun w = RunOn(Raster({Gray8(page, CUPS_CSPACE_W)}, false), options);
    const FilterRun k = RunOn(Raster({Gray8(page, CUPS_CSPACE_K)}, true), options);
    EXPECT_TRUE(k.out == w.out);
  }
}

TEST(ImageFilter, RasterItCannotPrintIsSkippedWithOneError) {
  const GrayPage first = MakePage(40, 6, 1, Stripes), last = MakePage(48, 10, 3, Stripes);
  const std::string expected =
      RunOn(RasterBytes({first}, false)).out + RunOn(RasterBytes({last}, false)).out;
  const unsigned w = 37, h = 29;
  const struct {
    cups_page_header2_t header;
    const char *error;
  } cases[] = {
      {Header(w, h, CUPS_CSPACE_RGB, 8, 3),
       "ERROR: Page 2 skipped: cannot print 24-bit raster of colour space RGB (1, 8 bits per colour)\n"},
      {Header(w, h, CUPS_CSPACE_W, 16, 1),
       "ERROR: Page 2 skipped: cannot print 16-bit raster of colour space W (0, 16 bits per colour)\n"},
      {Header(w, h, CUPS_CSPACE_K, 2, 1),
       "ERROR: Page 2 skipped: cannot print 2-bit raster of colour space K (3, 2 bits per colour)\n"},
      {Header(w, h, CUPS_CSPACE_CMYK, 1, 4),
       "ERROR: Page 2 skipped: cannot print 4-bit raster of colour space CMYK (6, 1 bits per colour)\n"},
      {Header(w, h, CUPS_CSPACE_SRGB, 8, 3),
       "ERROR: Page 2 skipped: cannot print 24-bit raster of colour space sRGB (19, 8 bits per colour)\n"},
      {Header(w, h, CUPS_CSPACE_DEVICE1, 8, 1),
       "ERROR: Page 2 skipped: cannot print 8-bit raster of colour space DeviceN (48, 8 bits per colour)\n"},
  };
  for (bool compressed : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.error) + (compressed ? "compressed" : "plain"));
      // Pixels of all kinds of bytes, so that a page read as a header or as
      // the next page's rows would show.
      std::string pixels(size_t(c.header.cupsBytesPerLine) * h, '\0');
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 37 + 11);
      const std::string raster = Raster({Gray8(first, CUPS_CSPACE_W), {c.header, pixels},
                                         Gray8(last, CUPS_CSPACE_W)}, compressed);
      const FilterRun run = RunOn(raster);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, std::string("PAGE: 1 1\n") + c.error + "PAGE: 3 3\n");
      EXPECT_TRUE(run.out == expected) << run.out.substr(0, 300);
    }
  }
}

TEST(ImageFilter, JobOfOnlyUnprintablePagesFailsWithOneError) {
  // Pages that all have to be skipped: nothing is printed, and the job fails
  // with one ERROR: line (the first page's), later pages only warned of.
  const unsigned w = 37, h = 29;
  const cups_page_header2_t grey16 = Header(w, h, CUPS_CSPACE_W, 16, 1);
  const cups_page_header2_t rgb = Header(w, h, CUPS_CSPACE_RGB, 8, 3);
  const std::string p16(size_t(grey16.cupsBytesPerLine) * h, '\x55');
  const std::string prgb(size_t(rgb.cupsBytesPerLine) * h, '\x55');
  const struct {
    const char *what;
    std::vector<RasterPage> pages;
    const char *err;
  } cases[] = {
      {"one 16-bit page", {{grey16, p16}},
       "ERROR: Page 1 skipped: cannot print 16-bit raster of colour space W (0, 16 bits per colour)\n"},
      {"a 16-bit and a colour page", {{grey16, p16}, {rgb, prgb}},
       "ERROR: Page 1 skipped: cannot print 16-bit raster of colour space W (0, 16 bits per colour)\n"
       "WARNING: Page 2 skipped: cannot print 24-bit raster of colour space RGB (1, 8 bits per colour)\n"},
  };
  for (bool compressed : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (compressed ? ", compressed" : ", plain"));
      const FilterRun run = RunOn(Raster(c.pages, compressed));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.out, "");
    }
  }
}

// ---- bands ------------------------------------------------------------------------

TEST(ImageFilter, BandsPrintTheSameLabelWithoutTheWhiteRows) {
  GrayPage sample;
  sample.width = 480;
  sample.height = 320;
  sample.pixels.resize(size_t(480) * 320);
  DrawSampleLabel(sample.pixels.data(), 480, 320, 1);
  const struct {
    const char *what;
    GrayPage page;
    const char *options;
  } cases[] = {
      {"sample label", sample, ""},
      {"sample label, ordered, at an offset", sample, "Dither=Ordered Horizontal=16 Vertical=24"},
      {"sample label, diffused", sample, "Dither=Diffusion"},
      {"bars with white between, odd width",
       MakePage(203, 90, 2, [](unsigned x, unsigned y) -> unsigned char {
         return (y / 10) % 3 == 1 || (y == 0 && x == 202) || (y == 89 && x == 0) ? 0 : 255;
       }), ""},
      {"every other row",
       MakePage(64, 40, 1, [](unsigned, unsigned y) -> unsigned char { return y % 2 ? 255 : 0; }), ""},
      {"all black", MakePage(30, 20, 1, [](unsigned, unsigned) -> unsigned char { return 0; }), ""},
      {"all white", MakePage(30, 20, 1, [](unsigned, unsigned) -> unsigned char { return 255; }), "Vertical=8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string raster = RasterBytes({c.page, c.page}, true);
    const FilterRun full = RunOn(raster, std::string(c.options) + " Transfer=Full");
    const FilterRun bands = RunOn(raster, std::string(c.options) + " Transfer=Bands");
    EXPECT_TRUE(full.out == RunOn(raster, c.options).out) << "Full is the default";
    EXPECT_EQ(bands.status, 0);
    EXPECT_EQ(bands.err, full.err);
    const std::vector<Page> f = Parse(full.out), b = Parse(bands.out);
    ASSERT_EQ(f.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (size_t p = 0; p < 2; ++p) {
      // The same commands and the same dots on the label.
      EXPECT_EQ(b[p].lines, f[p].lines);
      EXPECT_TRUE(b[p].dots() == f[p].dots());
      // Bands are whole runs of rows with a dot, in order, each after a
      // white row, and no white row is sent.
      const Bitmap &whole = f[p].bitmaps.at(0);
      const std::string white_row(whole.row_bytes, '\xFF');
      size_t printed_rows = 0;
      for (size_t y = 0; y < whole.rows; ++y)
        printed_rows += whole.data.compare(y * whole.row_bytes, whole.row_bytes, white_row) != 0;
      size_t sent_rows = 0;
      long next_free = whole.y;  // the first row after the last band
      for (const Bitmap &band : b[p].bitmaps) {
        EXPECT_EQ(band.x, whole.x);
        EXPECT_EQ(band.row_bytes, whole.row_bytes);
        if (sent_rows == 0) EXPECT_GE(band.y, whole.y);
        else EXPECT_GT(band.y, next_free) << "bands touch or overlap";
        EXPECT_NE(band.data.compare(0, band.row_bytes, white_row), 0) << "band starts white";
        EXPECT_NE(band.data.compare((band.rows - 1) * band.row_bytes, band.row_bytes, white_row), 0)
            << "band ends white";
        next_free = band.y + long(band.rows);
        sent_rows += band.rows;
      }
      EXPECT_EQ(sent_rows, printed_rows);
    }
    printf("    %-40s %7zu bytes full, %7zu in bands\n", c.what, full.out.size(), bands.out.size());
  }
}

}  // namespace
