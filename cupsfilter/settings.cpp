// Label settings of a job: built-in defaults, then the queue's PPD, then the
// job's options.
#include "lumbrel.h"

#include <cups/ppd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const PageSizeEntry g_page_list[kPageListSize] = {
    {"w57h29", 20, 10},
    {"w68h34", 24, 12},    {"w68h39", 24, 14},
    {"w71h43", 25, 15},
    {"w79h62", 28, 22},
    {"w85h34", 30, 12},    {"w85h43", 30, 15},    {"w85h57", 30, 20},
    {"w85h71", 30, 25},    {"w85h105", 30, 37},   {"w85h114", 30, 40},
    {"w85h142", 30, 50},   {"w85h155", 30, 55},   {"w85h198", 30, 70},
    {"w85h255", 30, 90},
    {"w90h34", 32, 12},    {"w90h71", 32, 25},
    {"w100h34", 35, 12},   {"w100h57", 35, 20},   {"w100h71", 35, 25},
    {"w100h142", 35, 50},  {"w100h185", 35, 65},  {"w100h198", 35, 70},
    {"w114h48", 40, 17},   {"w114h57", 40, 20},   {"w114h85", 40, 30},
    {"w114h100", 40, 35},  {"w114h130", 40, 46},
    {"w142h57", 50, 20},   {"w142h71", 50, 25},   {"w142h85", 50, 30},
    {"w142h100", 50, 35},  {"w142h114", 50, 40},  {"w142h144", 50, 50},
    {"w154h114", 54, 40},  {"w154h150", 54, 53},  {"w154h215", 54, 76},
    {"w170h71", 60, 25},   {"w170h85", 60, 30},   {"w170h170", 60, 60},
    {"w170h198", 60, 70},  {"w170h312", 60, 110},
    {"w227h85", 80, 30},   {"w227h142", 80, 50},  {"w227h340", 80, 120},
    {"w227h369", 80, 130},
    {"w283h43", 100, 15},  {"w283h128", 100, 45}, {"w283h142", 100, 50},
    {"w283h170", 100, 60}, {"w283h198", 100, 70}, {"w283h227", 100, 80},
    {"w283h283", 100, 100}, {"w283h326", 100, 115}, {"w283h369", 100, 130},
    {"w283h425", 100, 150}, {"w283h595", 100, 210},
    {"w295h417", 104, 147},
};

namespace {

// The leading integer of a value, 0 when there is none (as atoi reads it,
// but saturating instead of undefined when the number does not fit).
int leading_int(const char *s) {
  if (!s) return 0;
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// A computed size truncated toward zero; a value outside the int range
// saturates and NaN counts as 0, so no input can make the conversion
// undefined.
int truncate_size(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

// A value that does not fit where it is stored, or a size that is not
// positive, is never sent wrapped: the setting keeps the value it had (as
// for an unknown keyword), and this WARNING: line names the option (or PPD
// attribute) and its value.  Control characters in the value are shown as
// '?', so that a value can never start a status line of its own.
void warn_ignored(const char *name, const char *value, const char *why) {
  char shown[81];
  size_t n = 0;
  for (const char *c = value; *c && n + 1 < sizeof shown; ++c)
    shown[n++] = static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f ? '?' : *c;
  shown[n] = '\0';
  fprintf(stderr, "WARNING: %s=%s%s ignored: %s\n", name, shown, value[n] ? "..." : "", why);
  WriteLog("%s=%s ignored: %s", name, shown, why);
}

bool fits16(long long v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Stores v in a 16-bit setting when it fits; otherwise warns and leaves it.
void store16(int16_t *field, long long v, const char *name, const char *value) {
  if (fits16(v))
    *field = static_cast<int16_t>(v);
  else
    warn_ignored(name, value, "the number does not fit (-32768 to 32767)");
}

// Stores a label size in millimetres when both fit and are positive.
void store_size(LabelDoc *doc, long long w, long long h, const char *name, const char *value) {
  if (!fits16(w) || !fits16(h)) {
    warn_ignored(name, value, "the size does not fit (at most 32767 mm)");
  } else if (w <= 0 || h <= 0) {
    warn_ignored(name, value, "the size is not positive");
  } else {
    doc->pageWidth = static_cast<int16_t>(w);
    doc->pageHeight = static_cast<int16_t>(h);
  }
}

// Sets the size from the table entry of that name; an unknown name leaves
// the size as it was.
void apply_table_size(LabelDoc *doc, const char *name) {
  for (const PageSizeEntry &e : g_page_list) {
    if (strcmp(e.name, name) == 0) {
      doc->pageWidth = static_cast<int16_t>(e.width);
      doc->pageHeight = static_cast<int16_t>(e.height);
      return;
    }
  }
}

// Reads "Custom.WxH"; a number that cannot be read is 0.  Returns where the
// text after the two numbers begins, or null when they could not be read.
const char *scan_custom(const char *value, float *w, float *h) {
  *w = 0;
  *h = 0;
  int end = -1;
  sscanf(value, "Custom.%fx%f%n", w, h, &end);
  return end >= 0 ? value + end : nullptr;
}

enum class Unit { Millimetre, Point, Centimetre, Inch, Foot, Metre };

// Converts a custom size's two numbers from the unit to millimetres, before
// truncation; returns the log format that shows the result.
const char *to_millimetres(Unit unit, float w, float h, double *wmm, double *hmm) {
  switch (unit) {
    case Unit::Millimetre:
      *wmm = w;
      *hmm = h;
      return "(mm:wxh)|%f|%f|";
    case Unit::Point: {
      const float wi = w / 72.0f, hi = h / 72.0f;
      *wmm = wi * 25.4;
      *hmm = hi * 25.4;
      return "(pt:wxh)|%f|%f|";
    }
    case Unit::Centimetre: {
      const float wc = w * 10.0f, hc = h * 10.0f;
      *wmm = wc;
      *hmm = hc;
      return "(cm:wxh)|%f|%f|";
    }
    case Unit::Inch:
      *wmm = w * 25.4;
      *hmm = h * 25.4;
      return "(in:wxh)|%f|%f|";
    case Unit::Foot:
      *wmm = w * 304.8;
      *hmm = h * 304.8;
      return "(ft:wxh)|%f|%f|";
    case Unit::Metre:
      break;
  }
  const float wm = w * 1000.0f, hm = h * 1000.0f;
  *wmm = wm;
  *hmm = hm;
  return "(m:wxh)|%f|%f|";
}

// Sets the size from millimetres, truncated toward zero, when it fits and
// is positive (option name and value for the warning when not).
void set_size_mm(LabelDoc *doc, double wmm, double hmm, const char *name, const char *value) {
  store_size(doc, truncate_size(wmm), truncate_size(hmm), name, value);
}

// The unit a job's custom size names right after its numbers, as CUPS reads
// it when it renders the page: mm, cm, in, ft, m or pt, in any case.
bool job_unit(const char *suffix, Unit *unit) {
  static const struct {
    const char *name;
    Unit unit;
  } kUnits[] = {{"mm", Unit::Millimetre}, {"cm", Unit::Centimetre}, {"in", Unit::Inch},
                {"ft", Unit::Foot},       {"m", Unit::Metre},       {"pt", Unit::Point}};
  if (!suffix) return false;
  for (const auto &u : kUnits) {
    if (strcasecmp(suffix, u.name) == 0) {
      *unit = u.unit;
      return true;
    }
  }
  return false;
}

// A job's "Custom.WxH" size.  With a unit after the numbers it is converted
// to millimetres and truncated, as a PPD's custom size is; without one both
// numbers are points: the width is rounded, the height truncated, and
// neither goes below 11 mm.
void apply_job_custom_size(LabelDoc *doc, const char *value) {
  static const char kName[] = "PageSize";
  float w, h;
  const char *suffix = scan_custom(value, &w, &h);
  WriteLog("(wxh)|%f|%f|", w, h);
  Unit unit;
  if (job_unit(suffix, &unit)) {
    double wmm, hmm;
    const char *format = to_millimetres(unit, w, h, &wmm, &hmm);
    WriteLog(format, wmm, hmm);
    set_size_mm(doc, wmm, hmm, kName, value);
    WriteLog("(wxh)|%d|%d|", doc->pageWidth, doc->pageHeight);
    return;
  }
  const double wmm = w / 2.83, hmm = h / 2.83;
  WriteLog("(wxh)|%f|%f|", wmm, hmm);
  // The floor makes every such size positive; only one too large to store
  // is refused.
  store_size(doc, std::max(truncate_size(wmm + 0.5), 11), std::max(truncate_size(hmm), 11), kName,
             value);
  WriteLog("(wxh)|%d|%d|", doc->pageWidth, doc->pageHeight);
}

// A PPD's "Custom.WxH<unit>" size, converted to millimetres by the first
// unit name found anywhere in the value (metres when there is none).
void apply_ppd_custom_size(LabelDoc *doc, const char *value) {
  float w, h;
  scan_custom(value, &w, &h);
  WriteLog("(src:wxh)|%f|%f|", w, h);

  const Unit unit = strstr(value, "mm")   ? Unit::Millimetre
                    : strstr(value, "pt") ? Unit::Point
                    : strstr(value, "cm") ? Unit::Centimetre
                    : strstr(value, "in") ? Unit::Inch
                    : strstr(value, "ft") ? Unit::Foot
                                          : Unit::Metre;
  double wmm, hmm;
  const char *format = to_millimetres(unit, w, h, &wmm, &hmm);
  WriteLog(format, wmm, hmm);
  set_size_mm(doc, wmm, hmm, "DefaultPageSize", value);
}

// The label mode of a LabelMode keyword; an unknown keyword leaves *mode.
void apply_label_mode(int16_t *mode, const char *value) {
  static const struct {
    const char *name;
    LabelModeKind mode;
  } kModes[] = {{"Tear", kModeTear}, {"Peel", kModePeel}, {"Cut", kModeCut},
                {"CutEnd", kModeCutEnd}};
  for (const auto &m : kModes) {
    if (strcmp(value, m.name) == 0) {
      *mode = m.mode;
      return;
    }
  }
}

// Direction 0 or 1, read as a leading integer; any other value leaves it.
void apply_direction(int16_t *direction, const char *value) {
  const int v = leading_int(value);
  if (v == 0 || v == 1) *direction = static_cast<int16_t>(v);
}

// A length in inches, as "0.120", stored in thousandths of an inch.  Only a
// number from 0 to 1 with nothing after it counts; anything else leaves the
// setting as it was.
void apply_inches(int16_t *thousandths, const char *value) {
  char *end = nullptr;
  const double v = strtod(value, &end);
  if (end == value || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return;
  *thousandths = static_cast<int16_t>(v * 1000.0 + 0.5);
}

// The value of a PPD attribute if it is present; logged as it is applied.
const char *ppd_value(ppd_file_t *ppd, const char *keyword) {
  ppd_attr_t *attr = ppdFindAttr(ppd, keyword, nullptr);
  if (!attr) return nullptr;
  const char *value = attr->value ? attr->value : "";
  WriteLog("ppdfile %s:%s", attr->name, value);
  return value;
}

}  // namespace

void set_pstops_with_ppd(LabelDoc *doc) {
  const char *path = getenv("PPD");
  WriteLog("PPD=%s", path ? path : "(null)");
  ppd_file_t *ppd = path ? ppdOpenFile(path) : nullptr;
  if (!ppd) {
    WriteLog("can't param ppdfile");
    return;
  }
  WriteLog("module_number:%d", ppd->model_number);

  if (const char *v = ppd_value(ppd, "DefaultPageSize")) {
    if (strstr(v, "Custom"))
      apply_ppd_custom_size(doc, v);
    else
      apply_table_size(doc, v);
  }
  if (const char *v = ppd_value(ppd, "DefaultDarkness"))
    store16(&doc->darkness, leading_int(v), "DefaultDarkness", v);
  if (const char *v = ppd_value(ppd, "DefaultPrintSpeed"))
    store16(&doc->speed, leading_int(v) / 10, "DefaultPrintSpeed", v);
  if (const char *v = ppd_value(ppd, "DefaultVertical"))
    store16(&doc->vertical, leading_int(v), "DefaultVertical", v);
  if (const char *v = ppd_value(ppd, "DefaultHorizontal"))
    store16(&doc->horizontal, leading_int(v), "DefaultHorizontal", v);
  if (const char *v = ppd_value(ppd, "DefaultMediaTracking"))
    store16(&doc->mediaTracking, leading_int(v), "DefaultMediaTracking", v);
  if (const char *v = ppd_value(ppd, "DefaultLabelMode")) apply_label_mode(&doc->labelMode, v);
  if (const char *v = ppd_value(ppd, "DefaultDirection")) apply_direction(&doc->direction, v);
  if (const char *v = ppd_value(ppd, "DefaultGapHeight")) apply_inches(&doc->gapHeight, v);
  if (const char *v = ppd_value(ppd, "DefaultStopOffset")) apply_inches(&doc->stopOffset, v);
  if (const char *v = ppd_value(ppd, "DefaultDither")) ApplyDitherKeyword(&doc->dither, v);
  if (const char *v = ppd_value(ppd, "DefaultTransfer")) ApplyTransferKeyword(&doc->transfer, v);

  WriteLog("ppdfile PageSize:%dx%d", doc->pageWidth, doc->pageHeight);
  WriteLog("ppdfile Speed:%d", doc->speed);
  WriteLog("ppdfile Darkness:%d", doc->darkness);
  WriteLog("ppdfile MediaTracking:%d", doc->mediaTracking);
  WriteLog("ppdfile LabelMode:%d Direction:%d GapHeight:%d StopOffset:%d", doc->labelMode,
           doc->direction, doc->gapHeight, doc->stopOffset);
  ppdClose(ppd);
}

void set_pstops_options(LabelDoc *doc, char **argv, int num_options,
                        cups_option_t *options) {
  (void)argv;
  doc->pageWidth = 60;
  doc->pageHeight = 40;
  doc->speed = 4;
  doc->darkness = 7;
  doc->mediaTracking = 0;
  doc->horizontal = 0;
  doc->vertical = 0;
  doc->labelMode = kModeTear;
  doc->direction = 0;
  doc->gapHeight = 120;
  doc->stopOffset = 0;
  SetImageDefaults(doc);

  set_pstops_with_ppd(doc);

  // Only the first option of each name counts; names compare exactly.
  enum { kDarkness, kPrintSpeed, kHorizontal, kVertical, kMediaTracking,
         kPageSize, kLabelMode, kDirection, kGapHeight, kStopOffset, kNames };
  static const char *const kOptionNames[kNames] = {
      "Darkness", "PrintSpeed", "Horizontal", "Vertical", "MediaTracking",
      "PageSize", "LabelMode", "Direction", "GapHeight", "StopOffset"};
  bool seen[kNames] = {};

  for (int i = 0; options && i < num_options; ++i) {
    const char *name = options[i].name;
    const char *value = options[i].value ? options[i].value : "";
    if (!name) continue;
    int which = 0;
    while (which < kNames && strcmp(name, kOptionNames[which]) != 0) ++which;
    if (which == kNames || seen[which]) continue;
    seen[which] = true;

    switch (which) {
      case kDarkness:
        store16(&doc->darkness, leading_int(value), name, value);
        break;
      case kPrintSpeed:
        store16(&doc->speed, leading_int(value) / 10, name, value);
        WriteLog("doc->speed = %d", doc->speed);
        break;
      case kHorizontal:
        store16(&doc->horizontal, leading_int(value), name, value);
        break;
      case kVertical:
        store16(&doc->vertical, leading_int(value), name, value);
        break;
      case kMediaTracking:
        store16(&doc->mediaTracking, leading_int(value), name, value);
        WriteLog("doc->mediaTracking = %d", doc->mediaTracking);
        break;
      case kPageSize:
        WriteLog("996_PageSize=%s", name);
        WriteLog("997_page_size=%s", value);
        if (strstr(value, "Custom"))
          apply_job_custom_size(doc, value);
        else
          apply_table_size(doc, value);
        break;
      case kLabelMode:
        apply_label_mode(&doc->labelMode, value);
        WriteLog("doc->labelMode = %d", doc->labelMode);
        break;
      case kDirection:
        apply_direction(&doc->direction, value);
        WriteLog("doc->direction = %d", doc->direction);
        break;
      case kGapHeight:
        apply_inches(&doc->gapHeight, value);
        WriteLog("doc->gapHeight = %d", doc->gapHeight);
        break;
      case kStopOffset:
        apply_inches(&doc->stopOffset, value);
        WriteLog("doc->stopOffset = %d", doc->stopOffset);
        break;
    }
  }
  ApplyJobImageOptions(doc, num_options, options);
}

void PpdLabelLimits(LabelLimits *limits) {
  const char *path = getenv("PPD");
  ppd_file_t *ppd = path ? ppdOpenFile(path) : nullptr;
  if (!ppd) return;
  // Points in hundredths of a millimetre.
  if (ppd->custom_max[0] > 0) limits->maxWidth = long(ppd->custom_max[0] * 2540.0f / 72.0f + 0.5f);
  if (ppd->custom_max[1] > 0) limits->maxLength = long(ppd->custom_max[1] * 2540.0f / 72.0f + 0.5f);
  ppdClose(ppd);
}
