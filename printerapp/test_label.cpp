// The test label: one label of the loaded size that tells the printer's
// name, driver, size, darkness, speed, label mode and tracking, with a frame
// 1 mm inside the label's edge, a grey ramp and a pattern of bars 1 to 4
// dots wide, which show the darkness and the alignment.  The label is
// drawn here and made into a TSPL label job by the same conversion, with
// the same settings, as a job that names none; PAPPL prints that file as a
// raw job of its own.
#include "driver.h"
#include "label_font.h"
#include "label_options.h"
#include "label_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lumbrelapp {

namespace {

struct Canvas {
  int w, h;
  std::vector<unsigned char> gray;  // 255 white

  void fill(int x0, int y0, int x1, int y1, unsigned char g) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) gray[size_t(y) * size_t(w) + size_t(x)] = g;
  }

  // Text from (x, y), each font dot scale x scale printer dots; clipped at
  // right.
  void text(int x, int y, int scale, const std::string &s, int right) {
    for (char c : s) {
      if (x + kGlyphWidth * scale > right) return;
      for (int r = 0; r < kGlyphHeight; ++r) {
        const unsigned char bits = GlyphRow(c, r);
        for (int col = 0; col < kGlyphWidth; ++col)
          if (bits & (0x10 >> col))
            fill(x + col * scale, y + r * scale, x + (col + 1) * scale, y + (r + 1) * scale, 0);
      }
      x += (kGlyphWidth + 1) * scale;
    }
  }
};

std::string mm_text(int hundredths) {
  char text[32];
  snprintf(text, sizeof text, "%d.%02d MM", hundredths / 100, hundredths % 100);
  return text;
}

const char *mode_text(pappl_label_mode_t mode) {
  switch (mode) {
    case PAPPL_LABEL_MODE_PEEL_OFF:
      return "PEEL OFF";
    case PAPPL_LABEL_MODE_CUTTER:
      return "CUT EVERY LABEL";
    case PAPPL_LABEL_MODE_CUTTER_DELAYED:
      return "CUT AFTER COPIES";
    default:
      return "TEAR OFF";
  }
}

// The lines of text, as the label's settings are for a job that names none.
std::vector<std::string> label_lines(pappl_printer_t *printer, const pappl_pr_driver_data_t &data) {
  pappl_pr_options_t options;
  memset(&options, 0, sizeof options);
  options.media = data.media_default;
  options.darkness_configured = data.darkness_configured;
  const LabelSettings s = JobLabelSettings(printer, &options);
  char line[160];
  std::vector<std::string> lines;
  lines.push_back(papplPrinterGetName(printer));
  lines.push_back(std::string("DRIVER ") + papplPrinterGetDriverName(printer));
  snprintf(line, sizeof line, "SIZE %d X %d MM", s.widthMm, s.heightMm);
  lines.push_back(line);
  snprintf(line, sizeof line, "DARKNESS %d (%d%%)", s.density, data.darkness_configured);
  lines.push_back(line);
  snprintf(line, sizeof line, "SPEED %d IN/S", s.speed);
  lines.push_back(line);
  lines.push_back(std::string("MODE ") + mode_text(data.mode_configured) + ", STOP " +
                  mm_text(data.tear_offset_configured));
  const std::string gap = VendorValue(printer, &options, kGapHeightOption);
  const int gap_height = gap.empty() ? 0 : atoi(gap.c_str());
  switch (data.media_default.tracking) {
    case PAPPL_MEDIA_TRACKING_MARK:
      lines.push_back("TRACKING MARK " + mm_text(gap_height));
      break;
    case PAPPL_MEDIA_TRACKING_CONTINUOUS:
      lines.push_back("TRACKING CONTINUOUS");
      break;
    default:
      lines.push_back("TRACKING GAP " + mm_text(gap_height));
      break;
  }
  snprintf(line, sizeof line, "OFFSETS TOP %s, LEFT %s", mm_text(data.media_default.top_offset).c_str(),
           mm_text(data.media_default.left_offset).c_str());
  lines.push_back(line);
  return lines;
}

void draw(Canvas *c, const std::vector<std::string> &lines, int dpi) {
  const int mm = (dpi * 10 + 127) / 254;  // dots per millimetre
  // The frame: its outer edge 1 mm inside the label's, 2 dots wide.
  const int x0 = mm, y0 = mm, x1 = c->w - mm, y1 = c->h - mm;
  if (x1 - x0 < 8 || y1 - y0 < 8) return;
  c->fill(x0, y0, x1, y0 + 2, 0);
  c->fill(x0, y1 - 2, x1, y1, 0);
  c->fill(x0, y0, x0 + 2, y1, 0);
  c->fill(x1 - 2, y0, x1, y1, 0);

  // The text, as large as fits (up to 3 mm a line).
  const int left = x0 + mm, top = y0 + mm, right = x1 - mm, bottom = y1 - mm;
  size_t longest = 1;
  for (const std::string &l : lines) longest = std::max(longest, l.size());
  int scale = std::min({(right - left) / int(longest * (kGlyphWidth + 1)),
                        (bottom - top) / 2 / int(lines.size() * (kGlyphHeight + 2)),
                        3 * mm / (kGlyphHeight + 2)});
  scale = std::max(scale, 1);
  int y = top;
  for (const std::string &l : lines) {
    if (y + kGlyphHeight * scale > bottom) break;
    c->text(left, y, scale, l, right);
    y += (kGlyphHeight + 2) * scale;
  }

  // Below the text: the grey ramp (white to black in 8 steps), then the
  // bars, each up to 8 mm high.  The ramp's greys are made of dots here, in
  // a 4 x 4 ordered pattern, so that they print as greys whatever the
  // printer's dithering: how dark each step comes out shows the darkness.
  static const unsigned char kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int room = bottom - y - mm;
  if (room < 4) return;
  const int band = std::min(room / 2, 8 * mm);
  const int ramp_top = y + mm / 2;
  for (int step = 0; step < 8; ++step) {
    const int a = left + (right - left) * step / 8, b = left + (right - left) * (step + 1) / 8;
    const int level = step * 16 / 7;  // dots of 16
    for (int ry = ramp_top; ry < std::min(ramp_top + band, c->h); ++ry)
      for (int rx = a; rx < std::min(b, c->w); ++rx)
        if (kOrder[ry % 4][rx % 4] < level) c->gray[size_t(ry) * size_t(c->w) + size_t(rx)] = 0;
  }
  const int bars_top = ramp_top + band + mm / 2;
  for (int x = left, width = 1; x < right; width = width % 4 + 1) {
    c->fill(x, bars_top, std::min(x + width, right), bars_top + band, 0);
    x += 2 * width;
  }
}

}  // namespace

const char *MakeTestLabel(pappl_printer_t *printer, char *buffer, size_t size) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const int dpi = data.x_default > 0 ? data.x_default : 203;
  const pappl_media_col_t &media = data.media_default;
  Canvas canvas{(media.size_width * dpi + 1270) / 2540, (media.size_length * dpi + 1270) / 2540, {}};
  if (canvas.w <= 0 || canvas.h <= 0) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test label: the loaded size is unknown.");
    return nullptr;
  }
  canvas.gray.assign(size_t(canvas.w) * size_t(canvas.h), 255);
  draw(&canvas, label_lines(printer, data), dpi);

  // The label job, with the settings a job that names none gets.
  pappl_pr_options_t options;
  memset(&options, 0, sizeof options);
  options.media = media;
  options.darkness_configured = data.darkness_configured;
  PageFormat page;
  page.format = PixelFormat::Gray8;
  page.bytesPerLine = page.width = size_t(canvas.w);
  page.height = size_t(canvas.h);
  LabelWriter writer;
  std::string path = PagesFolder() + "/test-label-XXXXXX.tspl";
  const int fd = mkstemps(&path[0], 5);
  if (fd < 0) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test label: %s", strerror(errno));
    return nullptr;
  }
  bool ok = writer.BeginPage(JobLabelSettings(printer, &options), page);
  if (ok) {
    writer.AddRows(canvas.gray.data(), page.height);
    auto write_fd = [](void *context, const void *bytes, size_t n) {
      return write(*static_cast<int *>(context), bytes, n) == ssize_t(n);
    };
    int out = fd;
    ok = writer.EndPage(LabelSink{write_fd, &out});
  }
  if (close(fd) != 0 || !ok) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test label: unable to write %s.", path.c_str());
    unlink(path.c_str());
    return nullptr;
  }
  snprintf(buffer, size, "%s", path.c_str());
  return buffer;
}

}  // namespace lumbrelapp
