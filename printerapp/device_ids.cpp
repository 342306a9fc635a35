// The device ID table and the printers added by themselves.
#include "device_ids.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumbrelapp {

namespace {

// Chooses a TSPL driver from a printer's device ID and adds attached USB printers with it.
// MatchDeviceID takes the model and the command sets out of the ID and walks kRules from the top;
// the first rule that fits decides, so the order of the rows matters. AutoAddDriver gives that
// answer to PAPPL as a callback. AddAttachedPrinters lists the USB devices, lets PlanAutoAdd pick
// drivers and unused names, and then creates the printers; the planning works on copied strings
// and does not touch PAPPL.
constexpr const char *k203 = "tspl_203dpi";
constexpr const char *k300 = "tspl_300dpi";

// How a rule looks at a device ID.
enum class Test {
  ModelPrefix,    // MDL starts with the pattern (case ignored)
  ModelContains,  // MDL holds the pattern (case ignored)
  Command,        // CMD lists every command set of the pattern (comma-separated)
};

// One row of the table: how to look, what to look for, and the driver to use if it is found.
struct Rule {
  Test test;
  const char *pattern;
  const char *driver;
};

// Model names first: they tell the resolution, and some printers send an
// empty CMD.  Then the command sets TSPL printers announce, which do not
// tell the resolution: 203 dpi, that of most TSPL printers sold.
const Rule kRules[] = {
    // A model name that says its resolution.
    {Test::ModelContains, "300DPI", k300},
    {Test::ModelContains, "300 DPI", k300},
    {Test::ModelContains, "203DPI", k203},
    {Test::ModelContains, "203 DPI", k203},
    // The desktop, thermal-transfer and industrial TSPL series whose model
    // number's first digit is the resolution: 3xx at 300 dpi, 2xx at 203.
    {Test::ModelPrefix, "TTP-3", k300},
    {Test::ModelPrefix, "TDP-3", k300},
    {Test::ModelPrefix, "TE3", k300},
    {Test::ModelPrefix, "TA3", k300},
    {Test::ModelPrefix, "DA3", k300},
    {Test::ModelPrefix, "TTP-2", k203},
    {Test::ModelPrefix, "TDP-2", k203},
    {Test::ModelPrefix, "TE2", k203},
    {Test::ModelPrefix, "TA2", k203},
    {Test::ModelPrefix, "DA2", k203},
    // The low-cost 4-inch desktop printers whose model names start "XP-"
    // (all 203 dpi).
    {Test::ModelPrefix, "XP-", k203},
    // Command sets.
    {Test::Command, "TSPL", k203},
    {Test::Command, "TSPL2", k203},
    {Test::Command, "XPP,XL", k203},
};

// A string shorter than the prefix fails at its terminating null: model "TE" does not match "TE3".
bool starts_with_nocase(const std::string &s, const char *prefix) {
  return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

bool contains_nocase(const std::string &s, const char *part) {
  const size_t n = strlen(part);
  // Written as a sum because s.size() - n would wrap around to a huge number for a model shorter
  // than the pattern.
  for (size_t i = 0; i + n <= s.size(); ++i)
    if (strncasecmp(s.c_str() + i, part, n) == 0) return true;
  return false;
}

// The casts matter: isspace is undefined for negative char values, which bytes above 127 can be. A
// string of spaces only gives an empty one.
std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The command sets of a CMD value, each trimmed; empty ones left out.
std::vector<std::string> split_commas(const std::string &value) {
  std::vector<std::string> out;
  size_t start = 0;
  // "A,B" gives items at 0 and 2, then start becomes 4 and the loop ends. With "A," the last pass
  // starts at the end of the string and finds an empty item, which is dropped.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string item = trim(value.substr(start, comma - start));
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

// Order and additional sets do not matter, but names must agree as a whole: a CMD of "XL,ZZ,XPP"
// satisfies "XPP,XL", while "TSPL2" alone does not satisfy "TSPL".
bool lists_all(const std::vector<std::string> &sets, const char *pattern) {
  for (const std::string &want : split_commas(pattern)) {
    bool found = false;
    for (const std::string &have : sets) found = found || strcasecmp(have.c_str(), want.c_str()) == 0;
    if (!found) return false;
  }
  return true;
}

const char *describe(Test test) {
  switch (test) {
    case Test::ModelPrefix:
      return "model name starts with";
    case Test::ModelContains:
      return "model name holds";
    default:
      return "command set";
  }
}

}  // namespace

// The first pair with either key wins, even if its value is empty. In "MFG:A;MDL: TE310 ;" the key
// MDL gives "TE310". Only the first colon splits a pair, so a value may hold more of them; a pair
// without a colon is skipped, and the last one needs no semicolon.
std::string DeviceIDValue(const char *device_id, const char *key, const char *long_key) {
  if (!device_id) return "";
  const std::string id = device_id;
  size_t start = 0;
  while (start < id.size()) {
    size_t end = id.find(';', start);
    if (end == std::string::npos) end = id.size();
    const std::string pair = id.substr(start, end - start);
    const size_t colon = pair.find(':');
    if (colon != std::string::npos) {
      const std::string name = trim(pair.substr(0, colon));
      if (strcasecmp(name.c_str(), key) == 0 || strcasecmp(name.c_str(), long_key) == 0)
        return trim(pair.substr(colon + 1));
    }
    start = end + 1;
  }
  return "";
}

// A model "TE210 300 DPI" gets the 300 dpi driver, because the rows with a written resolution
// stand before "TE2". A null ID yields no model and no sets, and so no match.
DriverMatch MatchDeviceID(const char *device_id) {
  const std::string model = DeviceIDValue(device_id, "MDL", "MODEL");
  const std::vector<std::string> sets = split_commas(DeviceIDValue(device_id, "CMD", "COMMAND SET"));
  for (const Rule &rule : kRules) {
    bool match = false;
    switch (rule.test) {
      case Test::ModelPrefix:
        match = !model.empty() && starts_with_nocase(model, rule.pattern);
        break;
      case Test::ModelContains:
        match = !model.empty() && contains_nocase(model, rule.pattern);
        break;
      case Test::Command:
        match = !sets.empty() && lists_all(sets, rule.pattern);
        break;
    }
    if (match)
      return {rule.driver, std::string("rule: ") + describe(rule.test) + " " + rule.pattern};
  }
  // Callers recognise "no driver" by the empty driver string.
  return {};
}

const char *AutoAddDriver(const char *device_info, const char *device_uri, const char *device_id,
                          void *data) {
  (void)device_info;
  auto *system = static_cast<pappl_system_t *>(data);
  const DriverMatch m = MatchDeviceID(device_id);
  const char *id = device_id && *device_id ? device_id : "(none)";
  const char *uri = device_uri ? device_uri : "(none)";
  // The driver names returned are kept by PAPPL: they point into the table.
  const char *driver = m.driver.empty() ? nullptr : m.driver == k300 ? k300 : k203;
  // The ID and the outcome are logged in both cases, so that a wrong choice can be traced to its
  // rule.
  if (driver) {
    if (system)
      papplLog(system, PAPPL_LOGLEVEL_INFO, "Device ID '%s' of '%s': %s, driver %s.", id, uri,
               m.rule.c_str(), driver);
    else
      fprintf(stderr, "Device ID '%s': %s, driver %s.\n", id, m.rule.c_str(), driver);
  } else {
    if (system)
      papplLog(system, PAPPL_LOGLEVEL_ERROR,
               "Device ID '%s' of '%s' matches no TSPL driver (no TSPL command set, no known "
               "model): choose a driver with -m tspl_203dpi or -m tspl_300dpi.",
               id, uri);
    else
      fprintf(stderr, "Device ID '%s' matches no TSPL driver.\n", id);
  }
  return driver;
}

// taken is passed by value: the names planned here are added to this copy, not to the caller's
// list.
std::vector<PlannedPrinter> PlanAutoAdd(const std::vector<FoundDevice> &devices,
                                        std::vector<std::string> taken) {
  std::vector<PlannedPrinter> plan;
  for (const FoundDevice &d : devices) {
    const DriverMatch m = MatchDeviceID(d.id.c_str());
    if (m.driver.empty()) continue;
    std::string base = DeviceIDValue(d.id.c_str(), "MDL", "MODEL");
    if (base.empty()) base = trim(d.info);
    if (base.empty()) base = "TSPL Label Printer";
    std::string name = base;
    // Three printers of model TE310 become "TE310", "TE310 2" and "TE310 3". Names differing only
    // in case count as the same. The list is finite, so a free number is reached.
    for (int n = 2;; ++n) {
      bool used = false;
      for (const std::string &t : taken) used = used || strcasecmp(t.c_str(), name.c_str()) == 0;
      if (!used) break;
      name = base + " " + std::to_string(n);
    }
    // Lets the next device in this same plan see the name as used.
    taken.push_back(name);
    plan.push_back({name, m.driver, d.id, d.uri});
  }
  return plan;
}

namespace {

// Copies the strings into FoundDevice, with null turned into empty, so that the list can be used
// after the listing ends.
bool collect_device(const char *device_info, const char *device_uri, const char *device_id,
                    void *data) {
  static_cast<std::vector<FoundDevice> *>(data)->push_back(
      {device_info ? device_info : "", device_uri ? device_uri : "", device_id ? device_id : ""});
  return false;  // go on listing
}

void list_error(const char *message, void *data) {
  papplLog(static_cast<pappl_system_t *>(data), PAPPL_LOGLEVEL_WARN, "Listing USB printers: %s", message);
}

void collect_name(pappl_printer_t *printer, void *data) {
  static_cast<std::vector<std::string> *>(data)->push_back(papplPrinterGetName(printer));
}

}  // namespace

// The existing names must be collected before planning, or a new printer could be given one of
// them.
void AddAttachedPrinters(pappl_system_t *system) {
  std::vector<FoundDevice> devices;
  papplDeviceList(PAPPL_DEVTYPE_USB, collect_device, &devices, list_error, system);
  std::vector<std::string> taken;
  papplSystemIteratePrinters(system, collect_name, &taken);
  // AutoAddDriver is called here only for its log line; the driver used is the planned one.
  for (const PlannedPrinter &p : PlanAutoAdd(devices, taken)) {
    (void)AutoAddDriver(nullptr, p.uri.c_str(), p.id.c_str(), system);
    // The ID 0 lets PAPPL assign the next free one. A printer that cannot be created is logged,
    // and the loop goes on with the next.
    if (papplPrinterCreate(system, 0, p.name.c_str(), p.driver.c_str(), p.id.c_str(), p.uri.c_str())) {
      papplLog(system, PAPPL_LOGLEVEL_INFO, "Added the USB printer '%s' (%s) with driver %s.",
               p.name.c_str(), p.uri.c_str(), p.driver.c_str());
    } else {
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to add the USB printer '%s' (%s): %s",
               p.name.c_str(), p.uri.c_str(), strerror(errno));
    }
  }
}

}  // namespace lumbrelapp
