// A job's label settings from what PAPPL gives the driver: the job's options
// (media, darkness, speed, vendor options) over the printer's configuration
// (label mode, tear offset, configured darkness, vendor defaults).
#pragma once

#include "label_core.h"

#include <pappl/pappl.h>

#include <string>

namespace lumbrelapp {

// The value of a vendor option for a job: the job's own, else the printer's
// NAME-default, else empty.
std::string VendorValue(pappl_printer_t *printer, const pappl_pr_options_t *options,
                        const char *name);

// The printer's NAME-default of a vendor option, else empty.
std::string VendorDefault(pappl_printer_t *printer, const char *name);

// The label settings of a job printed on printer.
LabelSettings JobLabelSettings(pappl_printer_t *printer, const pappl_pr_options_t *options);

// DENSITY level (0 to 15) of a configured darkness (percent) and a job's
// print-darkness (-100 to 100).
int DensityLevel(int configured, int job);
// Hundredths of a millimetre in thousandths of an inch, rounded.
int ThousandthsOfInch(int hundredthsOfMm);

}  // namespace lumbrelapp
