// The media page of every printer: the label loaded (a size of the list or
// a custom size within the printer's limits, in millimetres or inches), how
// the printer finds the next label (gap, black mark or continuous, with the
// gap or mark height), the top and left offsets, and the label mode with
// its stop offset.  The size set here is what a job gets when its client
// names none.  Buttons below queue the printer's gap or mark calibration and
// a form feed as jobs of their own.
//
// The page takes the place of PAPPL's Media page: it is registered at the
// same path from the printer's create callback, which PAPPL 1.3.1 calls
// before it adds its own web pages; PAPPL adds a resource only where none
// is, so its page is never served and its "Media" links (the navigation bar
// and "Configure Media" on Printing Defaults) lead here.
#include "driver.h"
#include "label_options.h"
#include "label_pages.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumbrelapp {

namespace {

struct Choice {
  const char *value;
  const char *label;
};

const Choice kModes[] = {{"tear-off", "Tear off"},
                         {"peel-off", "Peel off"},
                         {"cutter", "Cut every label"},
                         {"cutter-delayed", "Cut after the copies of a page"}};
const pappl_label_mode_t kModeBits[] = {PAPPL_LABEL_MODE_TEAR_OFF, PAPPL_LABEL_MODE_PEEL_OFF,
                                        PAPPL_LABEL_MODE_CUTTER, PAPPL_LABEL_MODE_CUTTER_DELAYED};
const Choice kTracking[] = {{"gap", "Gap between labels"},
                            {"mark", "Black mark"},
                            {"continuous", "Continuous"}};
const pappl_media_tracking_t kTrackingBits[] = {
    PAPPL_MEDIA_TRACKING_GAP, PAPPL_MEDIA_TRACKING_MARK, PAPPL_MEDIA_TRACKING_CONTINUOUS};
const Choice kUnits[] = {{"mm", "Millimetres"}, {"in", "Inches"}};

// Limits of the lengths the page takes, hundredths of a millimetre; the
// offsets and the stop offset come from the driver's data.
constexpr int kMaxGapHeight = 1000;

template <size_t N>
int index_of(const Choice (&choices)[N], const char *value) {
  for (size_t i = 0; i < N; ++i)
    if (value && strcmp(choices[i].value, value) == 0) return int(i);
  return -1;
}

// A length as the page shows it: millimetres with up to two decimals, or
// inches with up to three.
std::string show_length(int hundredths, bool inches) {
  char text[32];
  if (inches)
    snprintf(text, sizeof text, "%.3f", hundredths / 2540.0);
  else
    snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// The form's check of a length: a plain decimal number (no sign, no
// exponent, no unit) within [min, max] hundredths of a millimetre.  False,
// with the reason, for anything else.
bool parse_length(const char *text, bool inches, int min, int max, const char *what, int *out,
                  std::string *why) {
  const std::string unit = inches ? " in" : " mm";
  const std::string range = " (" + show_length(min, inches) + " to " + show_length(max, inches) + unit + ")";
  bool digits = false, point = false, ok = text && *text;
  for (const char *p = text; ok && *p; ++p) {
    if (*p >= '0' && *p <= '9')
      digits = true;
    else if (*p == '.' && !point)
      point = true;
    else
      ok = false;
  }
  if (!ok || !digits || strlen(text) > 12) {
    *why = std::string(what) + " must be a number" + range + ".";
    return false;
  }
  const double value = strtod(text, nullptr) * (inches ? 2540.0 : 100.0);
  const long rounded = lround(value);
  if (!std::isfinite(value) || rounded < min || rounded > max) {
    *why = std::string(what) + " is out of range" + range + ".";
    return false;
  }
  *out = int(rounded);
  return true;
}

// The smallest and largest custom sizes: the driver's roll_min_ and
// roll_max_ (or custom_min_ and custom_max_) entries.
bool custom_limits(const pappl_pr_driver_data_t &data, pwg_media_t *min, pwg_media_t *max) {
  bool have_min = false, have_max = false;
  for (int i = 0; i < data.num_media; ++i) {
    const char *name = data.media[i];
    if (strncmp(name, "roll_", 5) != 0 && strncmp(name, "custom_", 7) != 0) continue;
    const pwg_media_t *pwg = pwgMediaForPWG(name);
    if (!pwg) continue;
    if (strstr(name, "_min_")) *min = *pwg, have_min = true;
    if (strstr(name, "_max_")) *max = *pwg, have_max = true;
  }
  return have_min && have_max;
}

bool is_limit(const char *name) {
  return (strncmp(name, "roll_", 5) == 0 || strncmp(name, "custom_", 7) == 0) &&
         (strstr(name, "_min_") || strstr(name, "_max_"));
}

// Applies a posted settings form; returns the message to show.  Nothing is
// stored unless every field is good.
std::string apply(pappl_printer_t *printer, int num_form, cups_option_t *form) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const bool inches = index_of(kUnits, cupsGetOption("units", num_form, form)) == 1;
  std::string why;

  pappl_media_col_t col = data.media_ready[0];
  const char *size = cupsGetOption("size", num_form, form);
  if (!size) return "Choose a label size.";
  if (strcmp(size, "custom") == 0) {
    pwg_media_t min, max;
    if (!custom_limits(data, &min, &max)) return "This printer takes no custom sizes.";
    int width = 0, length = 0;
    if (!parse_length(cupsGetOption("custom-width", num_form, form), inches, min.width, max.width,
                      "The label width", &width, &why) ||
        !parse_length(cupsGetOption("custom-length", num_form, form), inches, min.length,
                      max.length, "The label length", &length, &why))
      return why;
    // Whole millimetres: the printer's SIZE takes them.
    width = (width + 50) / 100 * 100;
    length = (length + 50) / 100 * 100;
    pwgFormatSizeName(col.size_name, sizeof col.size_name, "custom", nullptr, width, length, nullptr);
    col.size_width = width;
    col.size_length = length;
  } else {
    bool listed = false;
    for (int i = 0; i < data.num_media && !listed; ++i)
      listed = !is_limit(data.media[i]) && strcmp(data.media[i], size) == 0;
    const pwg_media_t *pwg = listed ? pwgMediaForPWG(size) : nullptr;
    if (!pwg) return "Unknown label size.";
    snprintf(col.size_name, sizeof col.size_name, "%s", size);
    col.size_width = pwg->width;
    col.size_length = pwg->length;
  }

  const int tracking = index_of(kTracking, cupsGetOption("tracking", num_form, form));
  if (tracking < 0) return "Unknown media tracking.";
  col.tracking = kTrackingBits[tracking];
  int gap = 0, top = 0, left = 0, stop = 0;
  if (!parse_length(cupsGetOption("gap-height", num_form, form), inches, 0, kMaxGapHeight,
                    "The gap or mark height", &gap, &why) ||
      !parse_length(cupsGetOption("top-offset", num_form, form), inches, data.top_offset_supported[0],
                    data.top_offset_supported[1], "The top offset", &top, &why) ||
      !parse_length(cupsGetOption("left-offset", num_form, form), inches,
                    data.left_offset_supported[0], data.left_offset_supported[1], "The left offset",
                    &left, &why) ||
      !parse_length(cupsGetOption("stop-offset", num_form, form), inches,
                    data.tear_offset_supported[0], data.tear_offset_supported[1], "The stop offset",
                    &stop, &why))
    return why;
  const int mode = index_of(kModes, cupsGetOption("label-mode", num_form, form));
  if (mode < 0 || !(data.mode_supported & kModeBits[mode])) return "Unknown label mode.";

  col.top_offset = top;
  col.left_offset = left;
  data.media_default = col;
  for (int i = 0; i < data.num_source; ++i) {
    pappl_media_col_t ready = col;
    snprintf(ready.source, sizeof ready.source, "%s", data.source[i]);
    data.media_ready[i] = ready;
  }
  snprintf(data.media_default.source, sizeof data.media_default.source, "%s", data.source[0]);
  data.mode_configured = kModeBits[mode];
  data.tear_offset_configured = stop;

  // The gap height is a vendor default; the others keep theirs.
  cups_option_t *vendor = nullptr;
  int num_vendor = cupsAddOption(kGapHeightOption, std::to_string(gap).c_str(), 0, &vendor);
  pappl_pr_options_t none;
  memset(&none, 0, sizeof none);
  for (int i = 0; i < data.num_vendor; ++i) {
    if (strcmp(data.vendor[i], kGapHeightOption) == 0) continue;
    const std::string current = VendorValue(printer, &none, data.vendor[i]);
    if (!current.empty()) num_vendor = cupsAddOption(data.vendor[i], current.c_str(), num_vendor, &vendor);
  }
  const bool ok = papplPrinterSetDriverDefaults(printer, &data, num_vendor, vendor) &&
                  papplPrinterSetReadyMedia(printer, data.num_source, data.media_ready);
  cupsFreeOptions(num_vendor, vendor);
  return ok ? "Media settings saved." : "Media settings could not be saved.";
}

// Queues a calibration or a form feed; returns the message to show.
std::string run_command(pappl_client_t *client, pappl_printer_t *printer, const char *action) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const char *command, *name;
  if (strcmp(action, "calibrate") == 0) {
    // The sensor the loaded labels use: gap or black mark; continuous
    // media (or a tracking the printer does not say) is left to the
    // printer to find out.
    switch (data.media_ready[0].tracking) {
      case PAPPL_MEDIA_TRACKING_GAP:
        command = "GAPDETECT", name = "Gap calibration";
        break;
      case PAPPL_MEDIA_TRACKING_MARK:
        command = "BLINEDETECT", name = "Black mark calibration";
        break;
      default:
        command = "AUTODETECT", name = "Media calibration";
        break;
    }
  } else if (strcmp(action, "feed") == 0) {
    command = "FORMFEED", name = "Form feed";
  } else {
    return "Unknown action.";
  }
  const char *user = papplClientGetUsername(client);
  std::string error;
  pappl_job_t *job = QueueCommandJob(printer, user && *user ? user : "guest", name, command, &error);
  if (!job) return "Unable to queue the " + std::string(name) + ": " + error;
  return std::string(name) + " queued as job " + std::to_string(papplJobGetID(job)) + ".";
}

void text_field(pappl_client_t *client, const char *name, const char *label, const std::string &value,
                const char *unit) {
  papplClientHTMLPrintf(client,
                        "<tr><th><label for=\"%s\">%s:</label></th><td><input type=\"text\" name=\"%s\" "
                        "id=\"%s\" size=\"8\" value=\"%s\"> %s</td></tr>\n",
                        name, label, name, name, value.c_str(), unit);
}

template <size_t N>
void select(pappl_client_t *client, const char *name, const char *label, const Choice (&choices)[N],
            int current) {
  papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s:</label></th><td><select name=\"%s\" id=\"%s\">",
                        name, label, name, name);
  for (size_t i = 0; i < N; ++i)
    papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", choices[i].value,
                          int(i) == current ? " selected" : "", choices[i].label);
  papplClientHTMLPuts(client, "</select></td></tr>\n");
}

bool media_page(pappl_client_t *client, void *context) {
  pappl_printer_t *printer = static_cast<pappl_printer_t *>(context);
  if (!papplClientHTMLAuthorize(client)) return true;

  std::string message;
  bool inches = false;
  if (papplClientGetMethod(client) != HTTP_STATE_POST) {
    // The units the page shows, from its address (PRINTER/media?units=in).
    cups_option_t *query = nullptr;
    const int num_query = papplClientGetForm(client, &query);
    inches = index_of(kUnits, cupsGetOption("units", num_query, query)) == 1;
    cupsFreeOptions(num_query, query);
  } else {
    cups_option_t *form = nullptr;
    const int num_form = papplClientGetForm(client, &form);
    inches = index_of(kUnits, cupsGetOption("units", num_form, form)) == 1;
    if (!papplClientIsValidForm(client, num_form, form))
      message = "Invalid form data.";
    else if (const char *action = cupsGetOption("action", num_form, form))
      message = run_command(client, printer, action);
    else
      message = apply(printer, num_form, form);
    cupsFreeOptions(num_form, form);
  }

  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const pappl_media_col_t &loaded = data.media_ready[0];
  papplClientHTMLPrinterHeader(client, printer, "Media", 0, nullptr, nullptr);
  HTMLMessageBanner(client, message);
  // The lengths are shown, and taken, in the units of the page; a link
  // shows the page in the other units.
  papplClientHTMLPrintf(client, "<p>Lengths in %s. <a id=\"units\" href=\"%s?units=%s\">Show in %s</a></p>\n",
                        inches ? "inches" : "millimetres", papplClientGetURI(client), inches ? "mm" : "in",
                        inches ? "millimetres" : "inches");
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"units\" value=\"%s\">\n", inches ? "in" : "mm");
  papplClientHTMLPuts(client, "<table class=\"form\"><tbody>\n");

  // The sizes of the list, and a custom size.
  bool custom = true;
  papplClientHTMLPuts(client,
                      "<tr><th><label for=\"size\">Label size:</label></th><td><select name=\"size\" id=\"size\">");
  for (int i = 0; i < data.num_media; ++i) {
    if (is_limit(data.media[i])) continue;
    const pwg_media_t *pwg = pwgMediaForPWG(data.media[i]);
    if (!pwg) continue;
    const bool selected = strcmp(loaded.size_name, data.media[i]) == 0;
    custom = custom && !selected;
    papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s x %s %s</option>", data.media[i],
                          selected ? " selected" : "", show_length(pwg->width, inches).c_str(),
                          show_length(pwg->length, inches).c_str(), inches ? "in" : "mm");
  }
  papplClientHTMLPrintf(client, "<option value=\"custom\"%s>Custom size</option></select></td></tr>\n",
                        custom ? " selected" : "");
  const char *unit = inches ? "in" : "mm";
  pwg_media_t min, max;
  if (custom_limits(data, &min, &max)) {
    papplClientHTMLPrintf(client,
                          "<tr><th>Custom size:</th><td><input type=\"text\" name=\"custom-width\" id=\"custom-width\" "
                          "size=\"8\" value=\"%s\"> x <input type=\"text\" name=\"custom-length\" id=\"custom-length\" "
                          "size=\"8\" value=\"%s\"> %s (%s to %s x %s to %s)</td></tr>\n",
                          show_length(loaded.size_width, inches).c_str(),
                          show_length(loaded.size_length, inches).c_str(), unit,
                          show_length(min.width, inches).c_str(), show_length(max.width, inches).c_str(),
                          show_length(min.length, inches).c_str(), show_length(max.length, inches).c_str());
  }

  int tracking = 0;
  for (int i = 0; i < 3; ++i)
    if (loaded.tracking == kTrackingBits[i]) tracking = i;
  select(client, "tracking", "Media tracking", kTracking, tracking);
  pappl_pr_options_t none;
  memset(&none, 0, sizeof none);
  const std::string gap = VendorValue(printer, &none, kGapHeightOption);
  text_field(client, "gap-height", "Gap or mark height", show_length(atoi(gap.c_str()), inches), unit);
  text_field(client, "top-offset", "Top offset", show_length(loaded.top_offset, inches), unit);
  text_field(client, "left-offset", "Left offset", show_length(loaded.left_offset, inches), unit);
  int mode = 0;
  for (int i = 0; i < 4; ++i)
    if (data.mode_configured == kModeBits[i]) mode = i;
  select(client, "label-mode", "Label mode", kModes, mode);
  text_field(client, "stop-offset", "Stop offset", show_length(data.tear_offset_configured, inches), unit);
  HTMLSaveFormEnd(client);

  // The printer's own commands, each a job of its own.
  const char *sensor = loaded.tracking == PAPPL_MEDIA_TRACKING_GAP    ? "Calibrate Gap Sensor"
                       : loaded.tracking == PAPPL_MEDIA_TRACKING_MARK ? "Calibrate Mark Sensor"
                                                                      : "Calibrate Media";
  papplClientHTMLPuts(client,
                      "<h2 class=\"title\">Sensor and Feed</h2>\n<table class=\"form\"><tbody><tr><th>"
                      "Printer commands:</th><td>\n");
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"units\" value=\"%s\">", inches ? "in" : "mm");
  papplClientHTMLPrintf(client,
                        "<input type=\"hidden\" name=\"action\" value=\"calibrate\">"
                        "<input type=\"submit\" id=\"calibrate\" value=\"%s\"></form>\n",
                        sensor);
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"units\" value=\"%s\">", inches ? "in" : "mm");
  papplClientHTMLPuts(client,
                      "<input type=\"hidden\" name=\"action\" value=\"feed\">"
                      "<input type=\"submit\" id=\"feed\" value=\"Feed One Label\"></form>\n");
  papplClientHTMLPuts(client, "</td></tr></tbody></table>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace

pappl_job_t *QueueCommandJob(pappl_printer_t *printer, const char *username, const char *name,
                             const char *command, std::string *error) {
  // The command in a file of the spool folder, which PAPPL removes with the
  // job's other files.
  std::string path = PagesFolder() + "/command-XXXXXX.tspl";
  const int fd = mkstemps(&path[0], 5);
  if (fd < 0) {
    *error = strerror(errno);
    return nullptr;
  }
  const std::string line = std::string(command) + "\r\n";
  const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
  if (close(fd) != 0 || !written) {
    *error = strerror(errno);
    unlink(path.c_str());
    return nullptr;
  }
  pappl_job_t *job = papplJobCreateWithFile(printer, username, "application/vnd.tspl", name, 0, nullptr,
                                            path.c_str());
  if (!job) {
    *error = "the printer takes no jobs now";
    unlink(path.c_str());
  }
  return job;
}

void AddMediaPage(pappl_printer_t *printer) {
  char path[256];
  papplPrinterGetPath(printer, "media", path, sizeof path);
  papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", media_page, printer);
}

}  // namespace lumbrelapp
