// The drivers of lumbrel-app: TSPL label printers at 203 and 300 dpi.  Their
// media, label settings and vendor options, and the callbacks that print a
// job.
#pragma once

#include <pappl/pappl.h>

namespace lumbrelapp {

// The driver list handed to PAPPL, and the callback that fills a printer's
// driver data and attributes.
extern pappl_pr_driver_t kDrivers[];
extern const int kNumDrivers;
bool DriverCallback(pappl_system_t *system, const char *driver_name, const char *device_uri,
                    const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *context);

// The vendor options: how grey becomes dots, how the bitmap is sent, and the
// gap or mark height (hundredths of a millimetre).  Their readable labels are
// on the label settings and media pages: PAPPL 1.3.1, given a strings file for its own
// pages, adds printer-strings-languages-supported to the printer's
// attributes again on every Get-Printer-Attributes (a duplicate attribute
// that IPP clients reject, and a list that grows without end).
constexpr const char *kDitherOption = "dither";
constexpr const char *kTransferOption = "transfer";
constexpr const char *kGapHeightOption = "gap-height";

// Job callbacks (label_job.cpp).
bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
               unsigned page);
bool WriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line);
bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
             unsigned page);
bool EndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool PrintRawFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
// The filter of PWG and Apple raster documents, which raster_spool.cpp has
// spooled: read from the spool folder in the printer's job thread.
bool PrintRasterFile(pappl_job_t *job, pappl_device_t *device, void *data);

// PNG and JPEG documents (image_filter.cpp): PAPPL's MIME filters from
// image/png and image/jpeg to the driver's format, kOutputFormat, which
// print through the job callbacks above.  Added once the system exists,
// before any printer.
constexpr const char *kOutputFormat = "application/vnd.tspl";
void AddImageFilters(pappl_system_t *system);
bool FilterPNG(pappl_job_t *job, pappl_device_t *device, void *data);
bool FilterJPEG(pappl_job_t *job, pappl_device_t *device, void *data);

// The printer's state asked of the printer (printer_status.cpp; built with
// the device library): the question runs on a thread of its own, and the
// printer's deletion waits for it.
bool UpdateStatus(pappl_printer_t *printer);
void ForgetStatus(pappl_printer_t *printer, pappl_pr_driver_data_t *data);

// Identify-Printer: a beep.
void Identify(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message);
// Sets up a printer once it exists (new or read from the state file): its
// supplies and its label settings page.
void SetUpPrinter(pappl_printer_t *printer);

// The label settings page (settings_page.cpp): a link on every printer's
// page and the resource that shows and takes the form.
void AddSettingsPage(pappl_printer_t *printer);

}  // namespace lumbrelapp
