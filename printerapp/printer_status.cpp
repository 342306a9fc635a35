// The printer's state, asked of the printer itself (TSPL's ESC ! ?) where its
// connection can carry an answer: USB, network and serial printers.  Head
// open, paper jam, out of paper, out of ribbon and paused become the
// printer's state reasons; the ribbon supply shows empty or unknown.
//
// PAPPL asks for the state while it answers a client (Get-Printer-Attributes,
// the web pages), at most once a second.  The question goes to the printer
// on a thread of its own, and the client gets the state as last known at
// once: a printer that is slow to connect or never answers holds no client.
#include "driver.h"

#include "tspl_status.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace lumbrelapp {

namespace {

// The reasons an answer sets or clears; others are PAPPL's or the jobs'.
constexpr pappl_preason_t kAnswerReasons =
    PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_MEDIA_EMPTY |
    PAPPL_PREASON_MARKER_SUPPLY_EMPTY | PAPPL_PREASON_OFFLINE | PAPPL_PREASON_OTHER;

// How long to wait for the answer.  A network printer that does not answer
// is not asked again for a minute, so that it does not hold its device (and
// a job that would start) each time.
constexpr int kAnswerMs = 1000;
constexpr auto kQuietPause = std::chrono::minutes(1);

struct Asking {
  bool running = false;  // a question is under way on its thread
  std::chrono::steady_clock::time_point silent_until;
};

std::mutex g_mutex;
std::condition_variable g_done;
std::map<pappl_printer_t *, Asking> g_asking;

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

// Asks the printer and sets its state from the answer (on the question's
// thread).  False when it did not answer.
bool ask(pappl_printer_t *printer) {
  // Only while no job holds the device: a query never lands inside a label.
  pappl_device_t *device = papplPrinterOpenDevice(printer);
  if (!device) return true;
  unsigned char status = 0;
  const bool answered = QueryTsplStatus(device, kAnswerMs, &status);
  papplPrinterCloseDevice(printer);
  if (!answered) return false;
  if (IsImpossibleTsplStatus(status))
    papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                    "The printer answered the status query with 0x%02X, which no label printer sends: "
                    "shown as 'other'.", status);
  const pappl_preason_t reasons = TsplStatusReasons(status) & kAnswerReasons;
  papplPrinterSetReasons(printer, reasons, kAnswerReasons & ~reasons);
  set_ribbon(printer, reasons & PAPPL_PREASON_MARKER_SUPPLY_EMPTY);
  return true;
}

}  // namespace

bool UpdateStatus(pappl_printer_t *printer) {
  const char *uri = papplPrinterGetDeviceURI(printer);
  if (!answers(uri)) return true;
  const bool network = strncmp(uri, "socket:", 7) == 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Asking &asking = g_asking[printer];
    if (asking.running || std::chrono::steady_clock::now() < asking.silent_until) return true;
    asking.running = true;
  }
  try {
    std::thread([printer, network] {
      const bool answered = ask(printer);
      std::lock_guard<std::mutex> lock(g_mutex);
      Asking &asking = g_asking[printer];
      asking.running = false;
      if (!answered && network) asking.silent_until = std::chrono::steady_clock::now() + kQuietPause;
      g_done.notify_all();
    }).detach();
  } catch (...) {
    // No thread: the state stays as it was known.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_asking[printer].running = false;
  }
  return true;
}

void ForgetStatus(pappl_printer_t *printer, pappl_pr_driver_data_t *data) {
  (void)data;
  std::unique_lock<std::mutex> lock(g_mutex);
  g_done.wait(lock, [printer] {
    const auto found = g_asking.find(printer);
    return found == g_asking.end() || !found->second.running;
  });
  g_asking.erase(printer);
}

}  // namespace lumbrelapp
