// The drivers: what a 203-dpi or 300-dpi TSPL label printer can do, told to
// PAPPL, which turns it into the printer's IPP attributes and web pages.  The
// two differ only in their resolution.
#include "driver.h"
#include "label_pages.h"

#if LUMBREL_APP_DEVICES
#include "tavik_schemes.h"
#endif

#include "access.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <string>

namespace lumbrelapp {

// The device IDs shown with "drivers"; which printers get which driver is the
// table of device_ids.cpp.
pappl_pr_driver_t kDrivers[] = {
    {"tspl_203dpi", "TSPL Label Printer 203dpi", "CMD:TSPL;", nullptr},
    {"tspl_300dpi", "TSPL Label Printer 300dpi", "CMD:TSPL;", nullptr},
};
const int kDriverDpi[] = {203, 300};
const int kNumDrivers = sizeof kDrivers / sizeof kDrivers[0];

namespace {

// The label sizes of the filter's queue PPD, and the 2 x 1 in and 4 x 6 in
// labels of inch rolls; custom sizes within the PPD's limits (10 mm to 104 mm
// across, up to 999 mm long).  Like the others, the 2 x 1 in name gives the
// width across the roll first.
const char *const kMedia[] = {
    "om_20x10-label_20x10mm",     "om_24x12-label_24x12mm",     "om_24x14-label_24x14mm",
    "om_25x15-label_25x15mm",     "om_28x22-label_28x22mm",     "om_30x12-label_30x12mm",
    "om_30x15-label_30x15mm",     "om_30x20-label_30x20mm",     "om_30x25-label_30x25mm",
    "om_30x37-label_30x37mm",     "om_30x40-label_30x40mm",     "om_30x50-label_30x50mm",
    "om_30x55-label_30x55mm",     "om_30x70-label_30x70mm",     "om_30x90-label_30x90mm",
    "om_32x12-label_32x12mm",     "om_32x25-label_32x25mm",     "om_35x12-label_35x12mm",
    "om_35x20-label_35x20mm",     "om_35x25-label_35x25mm",     "om_35x50-label_35x50mm",
    "om_35x65-label_35x65mm",     "om_35x70-label_35x70mm",     "om_40x17-label_40x17mm",
    "om_40x20-label_40x20mm",     "om_40x30-label_40x30mm",     "om_40x35-label_40x35mm",
    "om_40x46-label_40x46mm",     "om_50x20-label_50x20mm",     "om_50x25-label_50x25mm",
    "om_50x30-label_50x30mm",     "om_50x35-label_50x35mm",     "om_50x40-label_50x40mm",
    "om_50x50-label_50x50mm",     "om_54x40-label_54x40mm",     "om_54x53-label_54x53mm",
    "om_54x76-label_54x76mm",     "om_60x25-label_60x25mm",     "om_60x30-label_60x30mm",
    "om_60x60-label_60x60mm",     "om_60x70-label_60x70mm",     "om_60x110-label_60x110mm",
    "om_80x30-label_80x30mm",     "om_80x50-label_80x50mm",     "om_80x120-label_80x120mm",
    "om_80x130-label_80x130mm",   "om_100x15-label_100x15mm",   "om_100x45-label_100x45mm",
    "om_100x50-label_100x50mm",   "om_100x60-label_100x60mm",   "om_100x70-label_100x70mm",
    "om_100x80-label_100x80mm",   "om_100x100-label_100x100mm", "om_100x115-label_100x115mm",
    "om_100x130-label_100x130mm", "om_100x150-label_100x150mm", "om_100x210-label_100x210mm",
    "om_104x147-label_104x147mm", "oe_2x1-label_2x1in",         "na_index-4x6_4x6in",
    "roll_min_10x10mm",           "roll_max_104x999mm",
};
constexpr const char *kDefaultMedia = "om_100x150-label_100x150mm";

// 1 mm margins beside borderless: with zero margins only, CUPS's driverless
// PPD has a default size that does not exist and prints at Letter size.
constexpr int kMargin = 100;
// Bitmap offsets up to 64 dots (8 mm), as the filter's Horizontal and
// Vertical; stop offset up to 0.2 in.
constexpr int kMaxOffset = 800;
constexpr int kMaxStopOffset = 508;
// The gap of most label rolls: 0.12 in.
constexpr int kDefaultGapHeight = 305;

// A media-col of a named size from the main roll.
pappl_media_col_t media_col(const char *name, pappl_media_tracking_t tracking) {
  pappl_media_col_t col;
  memset(&col, 0, sizeof col);
  const pwg_media_t *pwg = pwgMediaForPWG(name);
  snprintf(col.size_name, sizeof col.size_name, "%s", name);
  col.size_width = pwg ? pwg->width : 10000;
  col.size_length = pwg ? pwg->length : 15000;
  snprintf(col.source, sizeof col.source, "main-roll");
  snprintf(col.type, sizeof col.type, "labels");
  col.tracking = tracking;
  return col;
}

void add_keywords(ipp_t *attrs, const char *name, const char *def,
                  std::initializer_list<const char *> values) {
  char supported[128];
  snprintf(supported, sizeof supported, "%s-supported", name);
  const char *list[8];
  int n = 0;
  for (const char *v : values) list[n++] = v;
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), supported, n, nullptr, list);
  char dflt[128];
  snprintf(dflt, sizeof dflt, "%s-default", name);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), dflt, nullptr, def);
}

}  // namespace

bool DriverCallback(pappl_system_t *system, const char *driver_name, const char *device_uri,
                    const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *context) {
  (void)system;
  (void)device_uri;
  (void)device_id;
  (void)context;
  int driver = 0;
  while (driver < kNumDrivers && strcmp(driver_name, kDrivers[driver].name) != 0) ++driver;
  if (driver == kNumDrivers) return false;
  const int dpi = kDriverDpi[driver];
#if LUMBREL_APP_DEVICES
  // A printer added while the system runs (Create-Printer, the web page's
  // Add Printer) needs a device it can use; printers read from the state
  // file are kept whatever their device is now (a port unplugged).
  std::string fault;
  if (papplSystemIsRunning(system) && !CheckDeviceUri(device_uri, &fault)) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Bad device URI '%s': %s.", device_uri, fault.c_str());
    return false;
  }
#endif
  std::string refused;
  if (!FileDeviceAllowed(device_uri, &refused)) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer with device '%s' refused: %s", device_uri, refused.c_str());
    return false;
  }

  data->printfile_cb = PrintRawFile;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->format = "application/vnd.tspl";

  snprintf(data->make_and_model, sizeof data->make_and_model, "%s", kDrivers[driver].description);
  data->ppm = 60;
  data->kind = PAPPL_KIND_LABEL | PAPPL_KIND_ROLL;
  // Portrait unless a job asks otherwise: IPP Everywhere clients expect a
  // definite default (PAPPL's automatic choice is 'none').
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->content_default = PAPPL_CONTENT_AUTO;

  // Only 8-bit grey, white-high or black-high, is advertised: the
  // conversion does its own dithering, and PAPPL makes the pages of PNG and
  // JPEG documents in one of these types.  (A client's 1-bit or 16-bit
  // grey raster prints too: raster documents are read by label_job.cpp.)
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_AUTO_MONOCHROME |
                          PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = dpi;
  data->x_default = data->y_default = dpi;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;

  data->borderless = true;
  data->left_right = kMargin;
  data->bottom_top = kMargin;
  data->num_media = int(sizeof kMedia / sizeof kMedia[0]);
  for (int i = 0; i < data->num_media; ++i) data->media[i] = kMedia[i];
  data->num_source = 1;
  data->source[0] = "main-roll";
  data->num_type = 1;
  data->type[0] = "labels";
  data->media_default = media_col(kDefaultMedia, PAPPL_MEDIA_TRACKING_GAP);
  data->media_ready[0] = data->media_default;
  data->tracking_supported =
      PAPPL_MEDIA_TRACKING_GAP | PAPPL_MEDIA_TRACKING_MARK | PAPPL_MEDIA_TRACKING_CONTINUOUS;
  data->left_offset_supported[0] = 0;
  data->left_offset_supported[1] = kMaxOffset;
  data->top_offset_supported[0] = 0;
  data->top_offset_supported[1] = kMaxOffset;

  data->mode_supported = PAPPL_LABEL_MODE_TEAR_OFF | PAPPL_LABEL_MODE_PEEL_OFF |
                         PAPPL_LABEL_MODE_CUTTER | PAPPL_LABEL_MODE_CUTTER_DELAYED;
  data->mode_configured = PAPPL_LABEL_MODE_TEAR_OFF;
  data->tear_offset_supported[0] = 0;
  data->tear_offset_supported[1] = kMaxStopOffset;
  data->tear_offset_configured = 0;
  // DENSITY 0 to 15; 53 % is level 8, the PPD's default.
  data->darkness_supported = 16;
  data->darkness_configured = 53;
  data->darkness_default = 0;
  // 2 to 6 inches per second, 4 by default (the unit is 1/100 mm per second).
  data->speed_supported[0] = 2 * 2540;
  data->speed_supported[1] = 6 * 2540;
  data->speed_default = 4 * 2540;

#if LUMBREL_APP_DEVICES
  data->status_cb = UpdateStatus;
  data->delete_cb = ForgetStatus;
#endif
  // Identify-Printer: the printer beeps (TSPL SOUND).
  data->identify_cb = Identify;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_SOUND;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;
  // The ribbon, whose level the printer does not tell (only that it ran out).
  data->has_supplies = true;
  // The test page: a label of our own, through the same conversion.
  data->testpage_cb = MakeTestLabel;

  data->num_vendor = 3;
  data->vendor[0] = kDitherOption;
  data->vendor[1] = kTransferOption;
  data->vendor[2] = kGapHeightOption;
  *attrs = ippNew();
  add_keywords(*attrs, kDitherOption, "none", {"none", "ordered", "diffusion"});
  add_keywords(*attrs, kTransferOption, "full", {"full", "bands"});
  ippAddRange(*attrs, IPP_TAG_PRINTER, "gap-height-supported", 0, 1000);
  ippAddInteger(*attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "gap-height-default", kDefaultGapHeight);
  return true;
}

void Identify(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message) {
  (void)actions;
  (void)message;
  // Only when no job holds the device: a beep never lands inside a label.
  if (pappl_device_t *device = papplPrinterOpenDevice(printer)) {
    papplDevicePuts(device, "SOUND 5,200\r\n");
    papplDeviceFlush(device);
    papplPrinterCloseDevice(printer);
  }
}

void SetUpPrinter(pappl_printer_t *printer) {
  pappl_supply_t ribbon;
  memset(&ribbon, 0, sizeof ribbon);
  ribbon.color = PAPPL_SUPPLY_COLOR_BLACK;
  snprintf(ribbon.description, sizeof ribbon.description, "Ribbon");
  ribbon.is_consumed = true;
  ribbon.level = -1;
  ribbon.type = PAPPL_SUPPLY_TYPE_RIBBON_WAX;
  papplPrinterSetSupplies(printer, 1, &ribbon);
  AddSettingsPage(printer);
  AddMediaPage(printer);
  AddDefaultsPage(printer);
  AddPreviewPages(printer);
}

}  // namespace lumbrelapp
