// PAPPL 1.3.1: a printer made without an id (Create-Printer, as "add" and
// the automatic addition send it, and the web page's Add Printer) gets the
// system's next id, but its printer-id attribute keeps the 0 it was made
// with until a restart reads the printer back from the state file: "status"
// and "delete" of such a printer fail (they look it up by printer-id), and
// IPP clients see 0.  PAPPL keeps that attribute to itself, so the one place
// where the id can be set right is the creation: this program's own
// papplPrinterCreate stands before the library's (PAPPL calls it through
// its procedure linkage table) and passes every printer made without an id
// the id it is going to have.
//
// PAPPL advances its next id only for printers made without one, and lets
// it be set only before the system runs; so the ids given here are counted
// here as well, and the state file gets the higher of the two counts
// (NextPrinterIDFor), so that a restart never gives an id twice.
#include "printer_ids.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_mutex;
int g_next_id = 0;  // the next id this program gives, 0 before the first

using CreateFn = pappl_printer_t *(*)(pappl_system_t *, int, const char *, const char *,
                                      const char *, const char *);

CreateFn real_create() {
  static const CreateFn fn = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "papplPrinterCreate"));
  return fn;
}

}  // namespace

extern "C" pappl_printer_t *papplPrinterCreate(pappl_system_t *system, int printer_id,
                                               const char *printer_name, const char *driver_name,
                                               const char *device_id, const char *device_uri) {
  const CreateFn create = real_create();
  if (!create) return nullptr;
  if (printer_id != 0 || !system)
    return create(system, printer_id, printer_name, driver_name, device_id, device_uri);
  std::lock_guard<std::mutex> lock(g_mutex);
  const int id = std::max(papplSystemGetNextPrinterID(system), g_next_id);
  pappl_printer_t *printer = create(system, id, printer_name, driver_name, device_id, device_uri);
  if (printer) {
    g_next_id = id + 1;
    // Before the system runs PAPPL takes the count itself.
    if (!papplSystemIsRunning(system)) papplSystemSetNextPrinterID(system, g_next_id);
  }
  return printer;
}

namespace lumbrelapp {

int NextPrinterIDFor(pappl_system_t *system) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::max(papplSystemGetNextPrinterID(system), g_next_id);
}

}  // namespace lumbrelapp
