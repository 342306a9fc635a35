// Printers made while the system runs answer their real printer-id at once
// (printer_ids.cpp).
#pragma once

#include <pappl/pappl.h>

namespace lumbrelapp {

// The id the next printer made will get: what the state file's
// NextPrinterID must be.
int NextPrinterIDFor(pappl_system_t *system);

}  // namespace lumbrelapp
