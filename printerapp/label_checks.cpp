// The label settings that come in, checked against the printer's own
// advertised values (its driver data and the vendor options' -supported
// attributes), so that a value the printer does not take is refused where
// it comes in rather than turned into some other setting when a job prints.
#include "label_checks.h"
#include "label_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace lumbrelapp {

namespace {

// Each entry ties an IPP keyword to the PAPPL bit that stands for it. The same tables serve three
// ways: bit to text for the keyword functions, text to bit for a check, and a mask of bits to a
// list for a fault.
struct Keyword {
  const char *name;
  unsigned bit;
};

const Keyword kTrackings[] = {{"continuous", PAPPL_MEDIA_TRACKING_CONTINUOUS},
                              {"gap", PAPPL_MEDIA_TRACKING_GAP},
                              {"mark", PAPPL_MEDIA_TRACKING_MARK},
                              {"web", PAPPL_MEDIA_TRACKING_WEB}};
const Keyword kModes[] = {{"applicator", PAPPL_LABEL_MODE_APPLICATOR},
                          {"cutter", PAPPL_LABEL_MODE_CUTTER},
                          {"cutter-delayed", PAPPL_LABEL_MODE_CUTTER_DELAYED},
                          {"kiosk", PAPPL_LABEL_MODE_KIOSK},
                          {"peel-off", PAPPL_LABEL_MODE_PEEL_OFF},
                          {"peel-off-prepeel", PAPPL_LABEL_MODE_PEEL_OFF_PREPEEL},
                          {"rewind", PAPPL_LABEL_MODE_REWIND},
                          {"rfid", PAPPL_LABEL_MODE_RFID},
                          {"tear-off", PAPPL_LABEL_MODE_TEAR_OFF}};

// The bit must match an entry exactly, not just overlap it, so 0 or two trackings joined in one
// value give "". N comes from the table itself, which lets a table grow without a count to keep in
// step.
template <size_t N>
const char *keyword_of(const Keyword (&table)[N], unsigned bit) {
  for (const Keyword &k : table)
    if (k.bit == bit) return k.name;
  return "";
}

// The keywords of the table whose bits are in `supported`, for a fault.
template <size_t N>
std::string keywords_in(const Keyword (&table)[N], unsigned supported) {
  // With gap and web supported the list becomes "gap, web", in table order whatever the mask; a
  // mask of 0 leaves it empty.
  std::string list;
  for (const Keyword &k : table) {
    if (!(supported & k.bit)) continue;
    if (!list.empty()) list += ", ";
    list += k.name;
  }
  return list;
}

// A keyword of the table whose bit is in `supported`.
template <size_t N>
bool keyword_ok(const Keyword (&table)[N], unsigned supported, const std::string &value) {
  // A known keyword is decided at its own entry: it fails when its bit is not supported. The
  // comparison is exact, so "Gap" is as unknown as a misspelling.
  for (const Keyword &k : table)
    if (value == k.name) return (supported & k.bit) != 0;
  return false;
}

// A decimal integer as IPP writes one, that an int holds.
bool integer(const std::string &text, int *value) {
  // Skips one minus sign. A text that ends there ("" or "-") holds no digit and is refused, and
  // the digit test also turns away "+5" and " 5", which strtoll alone would accept.
  const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == start || text.size() - start > 10 ||
      text.find_first_not_of("0123456789", start) != std::string::npos)
    return false;
  errno = 0;
  // Ten digits at most reach this call, so the number fits a long long; 9999999999 parses here and
  // then fails the int range. *value is written only on success.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Both bounds are allowed. With -100 to 100, "-100" passes, while "101" and "1.5" both give the
// fault that names the range.
bool in_range(const std::string &name, const std::string &value, int low, int high, std::string *fault) {
  int v = 0;
  if (integer(value, &v) && v >= low && v <= high) return true;
  *fault = name + " '" + value + "' is not a whole number from " + std::to_string(low) + " to " +
           std::to_string(high);
  return false;
}

// A vendor option's value against its -supported attribute.
bool vendor_ok(pappl_printer_t *printer, const std::string &option, const std::string &name,
               const std::string &value, std::string *fault) {
  // These attributes are released at the end of the function, and `supported` points into them.
  // That is why the cases below leave by break with their result in `ok` instead of returning.
  ipp_t *attrs = papplPrinterGetDriverAttributes(printer);
  ipp_attribute_t *supported = ippFindAttribute(attrs, (option + "-supported").c_str(), IPP_TAG_ZERO);
  bool ok = true;
  // The type of the -supported attribute picks the check. An option without that attribute, or
  // with one of another type, passes with any value.
  switch (supported ? ippGetValueTag(supported) : IPP_TAG_ZERO) {
    case IPP_TAG_KEYWORD: {
      ok = ippContainsString(supported, value.c_str());
      if (!ok) {
        std::string list;
        for (int i = 0; i < ippGetCount(supported); ++i)
          list += std::string(i ? ", " : "") + ippGetString(supported, i, nullptr);
        *fault = name + " '" + value + "' is not one of " + list;
      }
      break;
    }
    // Only the attribute's first range is read.
    case IPP_TAG_RANGE: {
      int high = 0;
      const int low = ippGetRange(supported, 0, &high);
      ok = in_range(name, value, low, high, fault);
      break;
    }
    // The text must parse first, since the set of integers can be searched only for a number.
    case IPP_TAG_INTEGER: {
      int v = 0;
      ok = integer(value, &v) && ippContainsInteger(supported, v);
      if (!ok) *fault = name + " '" + value + "' is not a value the printer takes";
      break;
    }
    default:
      break;
  }
  ippDelete(attrs);
  return ok;
}

// Empty slots in the vendor list are skipped, because comparing a string with a null pointer is
// undefined.
bool is_vendor(const pappl_pr_driver_data_t &data, const std::string &option) {
  for (int i = 0; i < data.num_vendor; ++i)
    if (data.vendor[i] && option == data.vendor[i]) return true;
  return false;
}

}  // namespace

bool IsLabelSetting(pappl_printer_t *printer, const std::string &name) {
  pappl_pr_driver_data_t data;
  if (!papplPrinterGetDriverData(printer, &data)) return false;
  const std::string suffix = "-default";
  // The name must be longer than the suffix, so "-default" alone never yields an empty option. For
  // "gap-height-default", 18 characters less 8 leave "gap-height" to look up.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
      is_vendor(data, name.substr(0, name.size() - suffix.size())))
    return true;
  // These names must stay in step with the comparisons in CheckLabelSetting. The two -default
  // names stand here whole because the suffix is stripped only to find vendor options.
  for (const char *known : {"label-mode-configured", "media-tracking", "label-tear-offset-configured",
                            "media-left-offset", "media-top-offset", "printer-darkness-configured",
                            "print-darkness", "print-darkness-default", "print-speed", "print-speed-default"})
    if (name == known) return true;
  return is_vendor(data, name);
}

const char *TrackingKeyword(pappl_media_tracking_t tracking) { return keyword_of(kTrackings, tracking); }
const char *LabelModeKeyword(pappl_label_mode_t mode) { return keyword_of(kModes, mode); }

bool CheckLabelSetting(pappl_printer_t *printer, const std::string &name, const std::string &value,
                       std::string *fault) {
  pappl_pr_driver_data_t data;
  if (!papplPrinterGetDriverData(printer, &data)) {
    *fault = "the printer has no driver";
    return false;
  }
  const std::string suffix = "-default";
  const bool is_default = name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  const std::string option = is_default ? name.substr(0, name.size() - suffix.size()) : name;
  // Vendor options come before the fixed names. The lookup uses the bare option, but the fault
  // keeps the name as it came in, with its suffix.
  if (is_vendor(data, option)) return vendor_ok(printer, option, name, value, fault);

  if (name == "label-mode-configured") {
    if (keyword_ok(kModes, data.mode_supported, value)) return true;
    *fault = name + " '" + value + "' is not one of " + keywords_in(kModes, data.mode_supported);
    return false;
  }
  if (name == "media-tracking") {
    if (keyword_ok(kTrackings, data.tracking_supported, value)) return true;
    *fault = name + " '" + value + "' is not one of " + keywords_in(kTrackings, data.tracking_supported);
    return false;
  }
  if (name == "label-tear-offset-configured")
    return in_range(name, value, data.tear_offset_supported[0], data.tear_offset_supported[1], fault);
  if (name == "media-left-offset")
    return in_range(name, value, data.left_offset_supported[0], data.left_offset_supported[1], fault);
  if (name == "media-top-offset")
    return in_range(name, value, data.top_offset_supported[0], data.top_offset_supported[1], fault);
  // The darkness bounds are fixed here, not taken from the driver data. This setting starts at 0,
  // whereas print-darkness also takes negative values.
  if (name == "printer-darkness-configured") return in_range(name, value, 0, 100, fault);
  if (name == "print-darkness" || name == "print-darkness-default") return in_range(name, value, -100, 100, fault);
  if (name == "print-speed" || name == "print-speed-default")
    return in_range(name, value, data.speed_supported[0], data.speed_supported[1], fault);
  return true;
}

bool CheckDriverDefaults(pappl_printer_t *printer, const pappl_pr_driver_data_t &data, int num_vendor,
                         const cups_option_t *vendor, std::string *fault) {
  // The stored values, used to find what changes. A setting left as it is goes unchecked, so an
  // old value outside the range does not block a change to another one.
  pappl_pr_driver_data_t now;
  if (!papplPrinterGetDriverData(printer, &now)) {
    *fault = "the printer has no driver";
    return false;
  }
  // Each name must be spelled as CheckLabelSetting knows it, as an unknown name passes there
  // without a check.
  struct Number {
    const char *name;
    int value, stored;
  } const numbers[] = {
      {"label-tear-offset-configured", data.tear_offset_configured, now.tear_offset_configured},
      {"printer-darkness-configured", data.darkness_configured, now.darkness_configured},
      {"print-darkness-default", data.darkness_default, now.darkness_default},
      {"print-speed-default", data.speed_default, now.speed_default},
      {"media-left-offset", data.media_default.left_offset, now.media_default.left_offset},
      {"media-top-offset", data.media_default.top_offset, now.media_default.top_offset},
  };
  for (const Number &n : numbers)
    if (n.value != n.stored && !CheckLabelSetting(printer, n.name, std::to_string(n.value), fault)) return false;
  // A mode without a keyword arrives as "", which matches no table entry and is refused.
  if (data.mode_configured != now.mode_configured &&
      !CheckLabelSetting(printer, "label-mode-configured", LabelModeKeyword(data.mode_configured), fault))
    return false;
  if (data.media_default.tracking != now.media_default.tracking &&
      !CheckLabelSetting(printer, "media-tracking", TrackingKeyword(data.media_default.tracking), fault))
    return false;
  for (int i = 0; i < num_vendor; ++i) {
    // Options the driver does not list are passed over, as are those equal to their current
    // default.
    if (!is_vendor(now, vendor[i].name) || VendorDefault(printer, vendor[i].name) == vendor[i].value) continue;
    // The suffix makes the fault name the printer's default; CheckLabelSetting strips it again for
    // the lookup.
    if (!CheckLabelSetting(printer, std::string(vendor[i].name) + "-default", vendor[i].value, fault)) return false;
  }
  return true;
}

bool CheckReadyMedia(pappl_printer_t *printer, int num_ready, const pappl_media_col_t *ready,
                     std::string *fault) {
  pappl_pr_driver_data_t now;
  if (!papplPrinterGetDriverData(printer, &now)) {
    *fault = "the printer has no driver";
    return false;
  }
  // Entry i is compared with the stored media of the same source, and the second limit keeps the
  // index inside media_ready.
  for (int i = 0; i < num_ready && i < PAPPL_MAX_SOURCE; ++i) {
    const pappl_media_col_t &col = ready[i], &stored = now.media_ready[i];
    // A tracking of 0 names no tracking and is skipped. An offset of 0 is a real value and is
    // checked below when it differs from the stored one.
    if (col.tracking && col.tracking != stored.tracking &&
        !CheckLabelSetting(printer, "media-tracking", TrackingKeyword(col.tracking), fault))
      return false;
    if (col.left_offset != stored.left_offset &&
        !CheckLabelSetting(printer, "media-left-offset", std::to_string(col.left_offset), fault))
      return false;
    if (col.top_offset != stored.top_offset &&
        !CheckLabelSetting(printer, "media-top-offset", std::to_string(col.top_offset), fault))
      return false;
  }
  return true;
}

}  // namespace lumbrelapp
