// The printer's state, asked of the printer itself (TSPL's ESC ! ?) where its
// connection can carry an answer: USB, network and serial printers.  Head
// open, paper jam, out of paper, out of ribbon and paused become the
// printer's state reasons; the ribbon supply shows empty or unknown.
#include "driver.h"

#include "tspl_status.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace lumbrelapp {

namespace {

// The reasons an answer sets or clears; others are PAPPL's or the jobs'.
constexpr pappl_preason_t kAnswerReasons =
    PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_MEDIA_EMPTY |
    PAPPL_PREASON_MARKER_SUPPLY_EMPTY | PAPPL_PREASON_OFFLINE | PAPPL_PREASON_OTHER;

// How long to wait for the answer.  A network printer that does not answer
// holds PAPPL's socket read for 10 s whatever the time-out: after such a
// silence it is not asked again for a minute, so that IPP clients and the web
// pages, which this query runs for, are not held each time.
constexpr int kAnswerMs = 1000;
constexpr auto kQuietPause = std::chrono::minutes(1);

std::mutex g_mutex;
std::map<pappl_printer_t *, std::chrono::steady_clock::time_point> g_silent_until;

bool answers(const char *uri) {
  return uri && (strncmp(uri, "usb:", 4) == 0 || strncmp(uri, "socket:", 7) == 0 ||
                 strncmp(uri, "serial:", 7) == 0);
}

void set_ribbon(pappl_printer_t *printer, bool empty) {
  pappl_supply_t ribbon;
  if (papplPrinterGetSupplies(printer, 1, &ribbon) != 1) return;
  const int level = empty ? 0 : -1;
  if (ribbon.level != level) {
    ribbon.level = level;
    papplPrinterSetSupplies(printer, 1, &ribbon);
  }
}

}  // namespace

bool UpdateStatus(pappl_printer_t *printer) {
  const char *uri = papplPrinterGetDeviceURI(printer);
  if (!answers(uri)) return true;
  const bool network = strncmp(uri, "socket:", 7) == 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto silent = g_silent_until.find(printer);
    if (silent != g_silent_until.end() && std::chrono::steady_clock::now() < silent->second) return true;
  }
  // Only while no job holds the device: a query never lands inside a label.
  pappl_device_t *device = papplPrinterOpenDevice(printer);
  if (!device) return true;
  unsigned char status = 0;
  const bool answered = QueryTsplStatus(device, kAnswerMs, &status);
  papplPrinterCloseDevice(printer);
  if (!answered) {
    if (network) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_silent_until[printer] = std::chrono::steady_clock::now() + kQuietPause;
    }
    return true;
  }
  const pappl_preason_t reasons = TsplStatusReasons(status) & kAnswerReasons;
  papplPrinterSetReasons(printer, reasons, kAnswerReasons & ~reasons);
  set_ribbon(printer, reasons & PAPPL_PREASON_MARKER_SUPPLY_EMPTY);
  return true;
}

}  // namespace lumbrelapp
