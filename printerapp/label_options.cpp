// A job's label settings from PAPPL's job options and the printer's
// configuration.
#include "label_options.h"

#include "driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumbrelapp {

namespace {

// The position of the match is the result, so the order of names in a call is the mapping:
// "diffusion" in the dither list gives 2. An empty or unknown value gives fallback.
int keyword_value(const std::string &value, std::initializer_list<const char *> names, int fallback) {
  int i = 0;
  for (const char *name : names) {
    if (value == name) return i;
    ++i;
  }
  return fallback;
}

}  // namespace

int DensityLevel(int configured, int job) {
  const int percent = std::clamp(configured + job, 0, 100);
  // Adding 50 before the division rounds to the nearest level: 50 percent gives 800 / 100 = 8, and
  // 100 percent gives 1550 / 100 = 15.
  return (percent * 15 + 50) / 100;
}

// An inch is 2540 hundredths of a millimetre, and 1270 is half of that, for rounding: 300 (3 mm)
// gives 301270 / 2540 = 118. The rounding holds for values from zero up, which the callers here
// ensure by clamping first.
int ThousandthsOfInch(int hundredthsOfMm) { return (hundredthsOfMm * 1000 + 1270) / 2540; }

namespace {

// A vendor option's value from the job's options, else from the printer's
// driver attributes (attrs).
std::string vendor_value(ipp_t *attrs, const pappl_pr_options_t *options, const char *name) {
  if (const char *v = cupsGetOption(name, options->num_vendor, options->vendor)) return v;
  // A printer default set after the job's options were made does not reach
  // them: PAPPL puts only the job's own values there.
  std::string value;
  const std::string def = std::string(name) + "-default";
  // IPP_TAG_ZERO matches an attribute of whatever type, and its value is then turned into text, so
  // numbers and keywords come back alike.
  if (ipp_attribute_t *attr = ippFindAttribute(attrs, def.c_str(), IPP_TAG_ZERO)) {
    char text[256];
    ippAttributeString(attr, text, sizeof text);
    value = text;
  }
  return value;
}

}  // namespace

std::string VendorValue(pappl_printer_t *printer, const pappl_pr_options_t *options,
                        const char *name) {
  // Looked up here first so that a job with its own value needs no copy of the driver attributes.
  if (const char *v = cupsGetOption(name, options->num_vendor, options->vendor)) return v;
  ipp_t *attrs = papplPrinterGetDriverAttributes(printer);
  std::string value = vendor_value(attrs, options, name);
  ippDelete(attrs);
  return value;
}

std::string VendorDefault(pappl_printer_t *printer, const char *name) {
  pappl_pr_options_t none;
  // With num_vendor zero the job lookup finds nothing, which leaves the printer's default.
  memset(&none, 0, sizeof none);
  return VendorValue(printer, &none, name);
}

LabelSettings JobLabelSettings(pappl_printer_t *printer, const pappl_pr_options_t *options) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  // (A copy of the printer's driver attributes, made once for the job.)
  ipp_t *attrs = papplPrinterGetDriverAttributes(printer);

  LabelSettings s;
  // Rounded to whole millimetres: 10160 becomes 102.
  s.widthMm = (options->media.size_width + 50) / 100;
  s.heightMm = (options->media.size_length + 50) / 100;
  switch (options->media.tracking) {
    case PAPPL_MEDIA_TRACKING_MARK:
      s.tracking = kTrackBlackMark;
      break;
    case PAPPL_MEDIA_TRACKING_CONTINUOUS:
      s.tracking = kTrackContinuous;
      break;
    default:
      s.tracking = kTrackGap;
      break;
  }
  const std::string gap = vendor_value(attrs, options, kGapHeightOption);
  // Without a value, gapHeight keeps what LabelSettings starts with. The limit of 1000 is 10 mm.
  if (!gap.empty()) s.gapHeight = ThousandthsOfInch(std::clamp(atoi(gap.c_str()), 0, 1000));
  // Offsets in dots at the driver's resolution.
  s.dpi = data.x_default > 0 ? data.x_default : 203;
  s.x = LabelDots(std::clamp(options->media.left_offset, 0, 800), s.dpi);
  s.y = LabelDots(std::clamp(options->media.top_offset, 0, 800), s.dpi);

  const int speed = options->print_speed > 0 ? options->print_speed : data.speed_default;
  // Hundredths of a millimetre per second to whole inches per second: 10160 gives 4. An unset
  // speed of 0 ends up as 1.
  s.speed = std::clamp((speed + 1270) / 2540, 1, 15);
  s.density = DensityLevel(options->darkness_configured, options->print_darkness);

  switch (data.mode_configured) {
    case PAPPL_LABEL_MODE_PEEL_OFF:
      s.labelMode = kModePeel;
      break;
    case PAPPL_LABEL_MODE_CUTTER:
      s.labelMode = kModeCut;
      break;
    case PAPPL_LABEL_MODE_CUTTER_DELAYED:
      s.labelMode = kModeCutEnd;
      break;
    default:
      s.labelMode = kModeTear;
      break;
  }
  s.stopOffset = ThousandthsOfInch(std::clamp(data.tear_offset_configured, 0, 508));
  s.dither = keyword_value(vendor_value(attrs, options, kDitherOption),
                           {"none", "ordered", "diffusion"}, kDitherNone);
  s.transfer = keyword_value(vendor_value(attrs, options, kTransferOption), {"full", "bands"},
                             kTransferFull);
  // Freed only after the last vendor_value call, which reads it.
  ippDelete(attrs);
  return s;
}

}  // namespace lumbrelapp
