// The label settings page of every printer: darkness, speed, dither and
// transfer (the label itself, its tracking, offsets and label mode are on
// the media page, media_page.cpp).  A form that posts back to the page,
// checked for its CSRF token as PAPPL's own forms are.
#include "driver.h"
#include "label_checks.h"
#include "label_options.h"
#include "label_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumbrelapp {

namespace {

// The value is what the form posts and what index_of() looks for; the label is only shown to the
// user, so its wording can change freely.
struct Choice {
  const char *value;
  const char *label;
};

const Choice kDither[] = {{"none", "None (fixed threshold)"},
                          {"ordered", "Ordered (8 x 8 matrix)"},
                          {"diffusion", "Error diffusion (photos)"}};
const Choice kTransfer[] = {{"full", "Whole label"}, {"bands", "Printed rows only (slow links)"}};

// A stored value that none of the choices is (set over IPP, or kept from an
// older version) is shown as an option of its own, selected, so that the page
// shows what is stored and saving it leaves it as it is.  `inches` labels a
// value in hundredths of a millimetre in inches.
template <size_t N>
void select(pappl_client_t *client, const char *name, const char *label, const Choice (&choices)[N],
            const std::string &current, bool inches = false) {
  papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s:</label></th><td><select name=\"%s\" id=\"%s\">",
                        name, label, name, name);
  bool shown = false;
  for (const Choice &c : choices) {
    papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", c.value,
                          current == c.value ? " selected" : "", c.label);
    shown = shown || current == c.value;
  }
  if (!shown && !current.empty()) {
    papplClientHTMLPuts(client, "<option value=\"");
    papplClientHTMLEscape(client, current.c_str(), 0);
    papplClientHTMLPuts(client, "\" selected>");
    if (inches)
      papplClientHTMLPrintf(client, "%.3f in", atoi(current.c_str()) / 2540.0);
    else
      papplClientHTMLEscape(client, current.c_str(), 0);
    papplClientHTMLPuts(client, "</option>");
  }
  papplClientHTMLPuts(client, "</select></td></tr>\n");
}

void number_select(pappl_client_t *client, const char *name, const char *label, int first, int last,
                   const char *unit, int current) {
  papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s:</label></th><td><select name=\"%s\" id=\"%s\">",
                        name, label, name, name);
  if (current < first)
    papplClientHTMLPrintf(client, "<option value=\"%d\" selected>%d%s</option>", current, current, unit);
  for (int v = first; v <= last; ++v)
    papplClientHTMLPrintf(client, "<option value=\"%d\"%s>%d%s</option>", v, v == current ? " selected" : "",
                          v, unit);
  if (current > last)
    papplClientHTMLPrintf(client, "<option value=\"%d\" selected>%d%s</option>", current, current, unit);
  papplClientHTMLPuts(client, "</select></td></tr>\n");
}

// A whole number of the form; false for anything else.
bool form_number(const char *text, int *value) {
  if (!text || !*text || strlen(text) > 9 || strspn(text, "0123456789") != strlen(text)) return false;
  *value = atoi(text);
  return true;
}

// Gives the position of a posted value in its list, or -1 when the field is missing (null) or not
// one of the choices. apply() uses this both to look up constants and to refuse unlisted text.
template <size_t N>
int index_of(const Choice (&choices)[N], const char *value) {
  for (size_t i = 0; i < N; ++i)
    if (value && strcmp(choices[i].value, value) == 0) return int(i);
  return -1;
}

// Each posted field that changes a stored value, checked as the setting it
// stands for (a stored value the page shows saves again as it is); the first
// fault found, empty when all pass.
std::string check_form(pappl_printer_t *printer, int num_form, cups_option_t *form) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const struct {
    const char *field, *setting;
    std::string stored;
  } kFields[] = {{"dither", "dither-default", VendorDefault(printer, kDitherOption)},
                 {"transfer", "transfer-default", VendorDefault(printer, kTransferOption)}};
  std::string fault;
  for (const auto &f : kFields) {
    const char *v = cupsGetOption(f.field, num_form, form);
    if (v && f.stored != v && !CheckLabelSetting(printer, f.setting, v, &fault)) return fault;
  }
  int n = 0;
  const char *v;
  if ((v = cupsGetOption("darkness", num_form, form)) && std::to_string(DensityLevel(data.darkness_configured, 0)) != v) {
    if (!form_number(v, &n) || n > 15) return std::string("darkness '") + v + "' is not a level from 0 to 15";
    if (!CheckLabelSetting(printer, "printer-darkness-configured", std::to_string((n * 100 + 7) / 15), &fault))
      return fault;
  }
  if ((v = cupsGetOption("speed", num_form, form)) && std::to_string((data.speed_default + 1270) / 2540) != v) {
    if (!form_number(v, &n) || n > 100) return std::string("speed '") + v + "' is not a number of inches per second";
    if (!CheckLabelSetting(printer, "print-speed-default", std::to_string(n * 2540), &fault)) return fault;
  }
  return fault;
}

// Applies a posted form; returns the message to show.  A form with a value
// the printer does not take changes nothing.
std::string apply(pappl_printer_t *printer, int num_form, cups_option_t *form) {
  const std::string fault = check_form(printer, num_form, form);
  if (!fault.empty()) return "Label settings not saved: " + fault + ".";
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const char *v;
  if ((v = cupsGetOption("darkness", num_form, form)) && std::to_string(DensityLevel(data.darkness_configured, 0)) != v)
    data.darkness_configured = (atoi(v) * 100 + 7) / 15;
  if ((v = cupsGetOption("speed", num_form, form)) && std::to_string((data.speed_default + 1270) / 2540) != v)
    data.speed_default = atoi(v) * 2540;

  cups_option_t *vendor = nullptr;
  int num_vendor = 0;
  if ((v = cupsGetOption("dither", num_form, form)))
    num_vendor = cupsAddOption(kDitherOption, v, num_vendor, &vendor);
  if ((v = cupsGetOption("transfer", num_form, form)))
    num_vendor = cupsAddOption(kTransferOption, v, num_vendor, &vendor);
  // Vendor options the form leaves alone keep their defaults.
  for (const char *name : {kDitherOption, kTransferOption, kGapHeightOption}) {
    if (!cupsGetOption(name, num_vendor, vendor)) {
      const std::string current = VendorDefault(printer, name);
      if (!current.empty()) num_vendor = cupsAddOption(name, current.c_str(), num_vendor, &vendor);
    }
  }
  const bool ok = papplPrinterSetDriverDefaults(printer, &data, num_vendor, vendor);
  cupsFreeOptions(num_vendor, vendor);
  return ok ? "Label settings saved." : "Label settings could not be saved.";
}

bool settings_page(pappl_client_t *client, void *context) {
  pappl_printer_t *printer = static_cast<pappl_printer_t *>(context);
  if (!papplClientHTMLAuthorize(client)) return true;

  std::string message;
  if (papplClientGetMethod(client) == HTTP_STATE_POST)
    message = ApplyPostedForm(client, [printer](int num_form, cups_option_t *form) {
      return std::string(apply(printer, num_form, form));
    });

  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  papplClientHTMLPrinterHeader(client, printer, "Label Settings", 0, nullptr, nullptr);
  HTMLMessageBanner(client, message);
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPuts(client, "<table class=\"form\"><tbody>\n");

  number_select(client, "darkness", "Darkness", 0, 15, "", DensityLevel(data.darkness_configured, 0));
  number_select(client, "speed", "Print speed", 2, 6, " in/s", (data.speed_default + 1270) / 2540);
  select(client, "dither", "Dithering", kDither, VendorDefault(printer, kDitherOption));
  select(client, "transfer", "Bitmap transfer", kTransfer, VendorDefault(printer, kTransferOption));
  HTMLSaveFormEnd(client);
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace

// Call this once for each printer. The printer itself is the callback's context, which
// settings_page() casts back, so it must stay valid as long as the page is registered.
void AddSettingsPage(pappl_printer_t *printer) {
  char path[256];
  papplPrinterGetPath(printer, "labels", path, sizeof path);
  papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", settings_page, printer);
  papplPrinterAddLink(printer, "Label Settings", path, PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
}

}  // namespace lumbrelapp
