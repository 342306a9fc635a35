// The largest page a printer takes.
#include "label_core.h"

namespace {

// No label printer prints finer: a page's header may claim any resolution,
// and a larger claim does not make the largest label any larger.
constexpr unsigned kFinestDpi = 600;

// Dots of a length in hundredths of a millimetre, a millimetre more, at dpi,
// rounded up.
size_t limit_dots(long hundredths, unsigned dpi) {
  if (hundredths < 0) hundredths = 0;
  if (dpi > kFinestDpi) dpi = kFinestDpi;
  return (size_t(hundredths + 100) * dpi + 2539) / 2540;
}

}  // namespace

size_t LimitColumns(const LabelLimits &limits) { return limit_dots(limits.maxWidth, limits.dpiX); }

size_t LimitRows(const LabelLimits &limits) { return limit_dots(limits.maxLength, limits.dpiY); }

bool PageWithinLength(const LabelLimits &limits, const PageFormat &page) {
  return page.height <= LimitRows(limits);
}

bool PageWithinWidth(const LabelLimits &limits, const PageFormat &page) {
  const bool one_bit = page.format == PixelFormat::Bits1 || page.format == PixelFormat::Bits1BlackHigh;
  size_t columns = page.width;
  if (columns == 0) columns = one_bit ? page.bytesPerLine * 8 : page.bytesPerLine;
  return columns <= LimitColumns(limits);
}

size_t LargestBitmapBytes(const LabelLimits &limits) {
  return (LimitColumns(limits) + 7) / 8 * LimitRows(limits);
}
