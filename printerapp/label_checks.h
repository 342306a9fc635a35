// The one check of the label settings that come in (a job's attributes,
// Set-Printer-Attributes, the web forms) against what the printer
// advertises: a value outside it is refused and never stored.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace lumbrelapp {

// Whether `value` (as IPP gives it in text: a keyword, a decimal integer) is
// one that `printer` advertises for the setting `name`, an IPP attribute
// name:
//   a job's          dither, transfer, gap-height (the vendor options),
//                    media-tracking, media-left-offset, media-top-offset,
//                    print-darkness, print-speed
//   the printer's    NAME-default of a vendor option, label-mode-configured,
//                    label-tear-offset-configured, printer-darkness-configured,
//                    print-darkness-default, print-speed-default
// A name it does not know passes (PAPPL checks its other attributes).  False
// with *fault saying what is wrong and what the printer takes.
bool CheckLabelSetting(pappl_printer_t *printer, const std::string &name, const std::string &value,
                       std::string *fault);

// Whether `name` is one of the settings CheckLabelSetting checks.
bool IsLabelSetting(pappl_printer_t *printer, const std::string &name);

// The defaults about to be stored for `printer` (papplPrinterSetDriverDefaults'
// arguments), each value that differs from the stored one through
// CheckLabelSetting.  False with *fault at the first refused value.
bool CheckDriverDefaults(pappl_printer_t *printer, const pappl_pr_driver_data_t &data, int num_vendor,
                         const cups_option_t *vendor, std::string *fault);

// The media about to be stored as the printer's ready media
// (papplPrinterSetReadyMedia's arguments): their tracking and offsets that
// differ from the stored ones.  False with *fault at the first refused value.
bool CheckReadyMedia(pappl_printer_t *printer, int num_ready, const pappl_media_col_t *ready,
                     std::string *fault);

// Puts the web interface's Add Printer page behind a check of the device URI
// it is posted (request_checks.cpp).  Call it before the system runs.
void GuardAddPrinterPage(pappl_system_t *system);

// The IPP keyword of a media tracking value, and of a label mode ("" for
// none known).
const char *TrackingKeyword(pappl_media_tracking_t tracking);
const char *LabelModeKeyword(pappl_label_mode_t mode);

}  // namespace lumbrelapp
