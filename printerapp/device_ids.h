// Which driver a printer needs, from its IEEE 1284 device ID: a small table
// of rules (model names known at each resolution first, then the command
// sets of TSPL printers), the auto-add callback PAPPL asks with a device ID,
// and the printers added by themselves on the first start.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace lumbrelapp {

// The outcome of matching one device ID: the driver (empty for none) and the
// rule that matched, in words, for the log.
struct DriverMatch {
  std::string driver;
  std::string rule;
};

// The driver for a device ID ("MFG:...;MDL:...;CMD:...;"), by the first rule
// that matches; no driver when none does (an empty or foreign CMD with a
// model name not in the table).
DriverMatch MatchDeviceID(const char *device_id);

// The value of a device ID key (MDL or MODEL, ...), surrounding spaces
// trimmed; empty when absent.
std::string DeviceIDValue(const char *device_id, const char *key, const char *long_key);

// PAPPL's auto-add callback ("add -m auto", the "autoadd" subcommand and
// "drivers -o device-id=..."): the driver name, or nullptr for a printer no
// driver fits.  data is the system (for the log) or nullptr (standard error).
const char *AutoAddDriver(const char *device_info, const char *device_uri, const char *device_id,
                          void *data);

// A USB printer found on the first start.
struct FoundDevice {
  std::string info, uri, id;
};
// A printer to add: its name (from its model), driver, device ID and URI.
struct PlannedPrinter {
  std::string name, driver, id, uri;
};
// The printers to add for the devices found: those whose device ID matches,
// each named after its model (made unique with " 2", " 3", ... among the
// names in taken and those planned before it).
std::vector<PlannedPrinter> PlanAutoAdd(const std::vector<FoundDevice> &devices,
                                        std::vector<std::string> taken);

// On the first start (no state file yet): lists the attached USB printers
// and adds every one whose device ID matches, before the system runs.
void AddAttachedPrinters(pappl_system_t *system);

}  // namespace lumbrelapp
