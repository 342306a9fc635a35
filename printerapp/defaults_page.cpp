// The printer's Printing Defaults page, in PAPPL's page's place (registered
// at its path before PAPPL adds its own, as the media page is): the job
// defaults that are neither the label's nor the printer's label settings —
// orientation, print quality, content optimization and scaling.  PAPPL
// 1.3.1's own page also edits the darkness, the speed and every vendor
// option (the gap height among them), which the media and label settings
// pages edit: each setting has one page.
#include "driver.h"
#include "label_options.h"
#include "label_pages.h"

#include <cstring>
#include <string>

namespace lumbrelapp {

namespace {

// Serves the web page on which a printer's orientation, quality, content and scaling defaults are
// shown and changed. Four tables pair form values with menu texts and PAPPL constants and work
// both ways: select() writes a menu from a table, find() turns a posted value back into its row.
// AddDefaultsPage registers defaults_page with the printer as context; a POST runs through
// ApplyPostedForm into apply(), and the page is then drawn from driver data read afresh. Nothing
// is kept here between requests.
template <typename T>
struct Choice {
  // Posted by the browser for the chosen row and compared by find(), so it must be unique within
  // its table.
  const char *value;
  const char *label;
  // Compared with the present default to mark the row, and stored as the new default when the row
  // is posted.
  T bits;
};

// The values are IPP's own numbers for these orientations, as text: a posted "4" finds the second
// row and stores IPP_ORIENT_LANDSCAPE.
const Choice<ipp_orient_t> kOrientations[] = {{"3", "Portrait", IPP_ORIENT_PORTRAIT},
                                              {"4", "Landscape", IPP_ORIENT_LANDSCAPE},
                                              {"5", "Reverse landscape", IPP_ORIENT_REVERSE_LANDSCAPE},
                                              {"6", "Reverse portrait", IPP_ORIENT_REVERSE_PORTRAIT},
                                              {"7", "Automatic", IPP_ORIENT_NONE}};
const Choice<ipp_quality_t> kQualities[] = {{"draft", "Draft", IPP_QUALITY_DRAFT},
                                            {"normal", "Normal", IPP_QUALITY_NORMAL},
                                            {"high", "High", IPP_QUALITY_HIGH}};
const Choice<pappl_content_t> kContents[] = {{"auto", "Automatic", PAPPL_CONTENT_AUTO},
                                             {"graphic", "Graphics", PAPPL_CONTENT_GRAPHIC},
                                             {"photo", "Photo", PAPPL_CONTENT_PHOTO},
                                             {"text", "Text", PAPPL_CONTENT_TEXT},
                                             {"text-and-graphic", "Text and graphics",
                                              PAPPL_CONTENT_TEXT_AND_GRAPHIC}};
const Choice<pappl_scaling_t> kScalings[] = {{"auto", "Automatic", PAPPL_SCALING_AUTO},
                                             {"auto-fit", "Shrink to fit", PAPPL_SCALING_AUTO_FIT},
                                             {"fill", "Fill", PAPPL_SCALING_FILL},
                                             {"fit", "Fit", PAPPL_SCALING_FIT},
                                             {"none", "None", PAPPL_SCALING_NONE}};

// The array is taken by reference so that N, and with it the end of the loop, comes from the
// table. A null value, which cupsGetOption gives for a missing field, matches no row; case counts,
// so "Draft" is not found where "draft" is.
template <typename T, size_t N>
const Choice<T> *find(const Choice<T> (&choices)[N], const char *value) {
  for (const Choice<T> &c : choices)
    if (value && strcmp(c.value, value) == 0) return &c;
  return nullptr;
}

// The name must be the one apply() reads. If current equals no row's constant, no option is marked
// and a browser shows the first one.
template <typename T, size_t N>
void select(pappl_client_t *client, const char *name, const char *label, const Choice<T> (&choices)[N],
            T current) {
  papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s:</label></th><td><select name=\"%s\" id=\"%s\">",
                        name, label, name, name);
  for (const Choice<T> &c : choices)
    papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", c.value,
                          c.bits == current ? " selected" : "", c.label);
  papplClientHTMLPuts(client, "</select></td></tr>\n");
}

// Works on a copy of the driver data and hands it back in one call, so the four defaults change
// together.
const char *apply(pappl_printer_t *printer, int num_form, cups_option_t *form) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const auto *orient = find(kOrientations, cupsGetOption("orientation-requested", num_form, form));
  const auto *quality = find(kQualities, cupsGetOption("print-quality", num_form, form));
  const auto *content = find(kContents, cupsGetOption("print-content-optimize", num_form, form));
  const auto *scaling = find(kScalings, cupsGetOption("print-scaling", num_form, form));
  // A missing field and an unknown value both end here, before anything is stored:
  // print-scaling=stretch leaves scaling null, and the printer keeps its old defaults.
  if (!orient || !quality || !content || !scaling) return "Unknown value in the form.";
  data.orient_default = orient->bits;
  data.quality_default = quality->bits;
  data.content_default = content->bits;
  data.scaling_default = scaling->bits;
  // The vendor defaults stay as they are.
  cups_option_t *vendor = nullptr;
  // cupsAddOption starts a new list at count 0 and returns the new count, so count and pointer
  // must be carried along together.
  int num_vendor = 0;
  pappl_pr_options_t none;
  // Without this, VendorValue would be given whatever the stack held.
  memset(&none, 0, sizeof none);
  for (int i = 0; i < data.num_vendor; ++i) {
    const std::string current = VendorValue(printer, &none, data.vendor[i]);
    if (!current.empty()) num_vendor = cupsAddOption(data.vendor[i], current.c_str(), num_vendor, &vendor);
  }
  const bool ok = papplPrinterSetDriverDefaults(printer, &data, num_vendor, vendor);
  // The list belongs to this function and is freed whether or not the printer accepted the
  // defaults.
  cupsFreeOptions(num_vendor, vendor);
  return ok ? "Changes saved." : "Printing defaults could not be saved.";
}

bool defaults_page(pappl_client_t *client, void *context) {
  pappl_printer_t *printer = static_cast<pappl_printer_t *>(context);
  // PAPPL has already answered a client it refuses, so true only says that the request was
  // handled; nothing more may be written.
  if (!papplClientHTMLAuthorize(client)) return true;
  std::string message;
  if (papplClientGetMethod(client) == HTTP_STATE_POST)
    message = ApplyPostedForm(client, [printer](int num_form, cups_option_t *form) {
      return std::string(apply(printer, num_form, form));
    });
  // Read after the form was applied, so the menus show new values after a save and the old ones
  // after a refused form.
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  papplClientHTMLPrinterHeader(client, printer, "Printing Defaults", 0, nullptr, nullptr);
  HTMLMessageBanner(client, message);
  char media[256], labels[256];
  papplPrinterGetPath(printer, "media", media, sizeof media);
  papplPrinterGetPath(printer, "labels", labels, sizeof labels);
  papplClientHTMLPrintf(client,
                        "<p>The label, its tracking, offsets and label mode are set on the <a href=\"%s\">Media</a> "
                        "page; darkness, speed, dithering and transfer on the <a href=\"%s\">Label Settings</a> "
                        "page.</p>\n",
                        media, labels);
  // Posts back to the page's own address. PAPPL also writes a hidden session token here, which
  // papplClientIsValidForm looks for.
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPuts(client, "<table class=\"form\"><tbody>\n");
  select(client, "orientation-requested", "Orientation", kOrientations, data.orient_default);
  select(client, "print-quality", "Print quality", kQualities, data.quality_default);
  select(client, "print-content-optimize", "Optimize for", kContents, data.content_default);
  select(client, "print-scaling", "Scaling", kScalings, data.scaling_default);
  HTMLSaveFormEnd(client);
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace

// Calls apply only for a form that passes PAPPL's check. The options are freed before returning,
// so apply must not keep pointers into them.
std::string ApplyPostedForm(pappl_client_t *client, const std::function<std::string(int, cups_option_t *)> &apply) {
  cups_option_t *form = nullptr;
  const int num_form = papplClientGetForm(client, &form);
  std::string message = papplClientIsValidForm(client, num_form, form) ? apply(num_form, form) : "Invalid form data.";
  cupsFreeOptions(num_form, form);
  return message;
}

void HTMLMessageBanner(pappl_client_t *client, const std::string &message) {
  if (message.empty()) return;
  papplClientHTMLPuts(client, "<div class=\"banner\" id=\"message\">");
  papplClientHTMLEscape(client, message.c_str(), 0);
  papplClientHTMLPuts(client, "</div>\n");
}

// Closes the table body, table and form in that order, so the page must have opened all three.
void HTMLSaveFormEnd(pappl_client_t *client) {
  papplClientHTMLPuts(client,
                      "<tr><th></th><td><input type=\"submit\" id=\"save\" value=\"Save Changes\"></td></tr>\n"
                      "</tbody></table></form>\n");
}

void AddDefaultsPage(pappl_printer_t *printer) {
  char path[256];
  papplPrinterGetPath(printer, "printing", path, sizeof path);
  // The printer pointer is handed over as it is and comes back as the context of defaults_page.
  papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", defaults_page, printer);
}

}  // namespace lumbrelapp
