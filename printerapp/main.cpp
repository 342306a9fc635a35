// lumbrel-app: TSPL label printers as IPP Everywhere printers.  PAPPL's
// standard command line (server, add, submit, status, devices, ...); the
// server listens on localhost unless told otherwise, and keeps its printers,
// their settings and its queue in a state file and a spool folder.
//
//   lumbrel-app server [-o server-port=N] [-o listen-hostname=NAME]
//                      [-o spool-directory=DIR] [-o state-file=FILE]
//                      [-o log-file=FILE] [-o log-level=LEVEL]
//                      [-o server-options=no-tls,...]
//                      [-o admin-group=GROUP] [-o auth-service=PAM-SERVICE]
//                      [-o file-directory=DIR]
#include "access.h"
#include "device_ids.h"
#include "dnssd_txt.h"
#include "driver.h"
#include "job_recovery.h"
#include "label_checks.h"
#include "job_thread_guard.h"
#include "printer_ids.h"
#include "state_additions.h"
#include "label_pages.h"

#if LUMBREL_APP_DEVICES
#include "tavik_schemes.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char *kName = "lumbrel-app";

// Set for the "drivers" subcommand, which makes a system only to list the
// drivers: it must not add printers, nor touch the state file or spool.
bool g_listing_drivers = false;

pappl_loglevel_t log_level(const char *value) {
  if (!value) return PAPPL_LOGLEVEL_WARN;
  static const struct {
    const char *name;
    pappl_loglevel_t level;
  } kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR},
                 {"warn", PAPPL_LOGLEVEL_WARN},   {"info", PAPPL_LOGLEVEL_INFO},
                 {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto &l : kLevels)
    if (strcmp(value, l.name) == 0) return l.level;
  return PAPPL_LOGLEVEL_WARN;
}

pappl_soptions_t server_options(const char *value) {
  pappl_soptions_t options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                             PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY;
  static const struct {
    const char *name;
    pappl_soptions_t bit;
    bool clear;
  } kOptions[] = {{"no-multi-queue", PAPPL_SOPTIONS_MULTI_QUEUE, true},
                  {"no-web-interface", PAPPL_SOPTIONS_WEB_INTERFACE, true},
                  {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, false},
                  {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, false},
                  {"web-tls", PAPPL_SOPTIONS_WEB_TLS, false},
                  {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, false},
                  {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, false},
                  {"no-tls", PAPPL_SOPTIONS_NO_TLS, false}};
  for (std::string rest = value ? value : ""; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string word = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    for (const auto &o : kOptions) {
      if (word == o.name) options = o.clear ? options & ~o.bit : options | o.bit;
    }
  }
  return options;
}

// Where the spool folder and the state file are when not named: the system's
// folders when run as root, the user's configuration folder otherwise.
std::string default_path(const char *suffix) {
  if (getuid() == 0) {
    return std::string(suffix[0] == '.' ? "/var/lib/" : "/var/spool/") + kName + suffix;
  }
  const char *xdg = getenv("XDG_CONFIG_HOME");
  const char *home = getenv("HOME");
  std::string dir = xdg && *xdg ? xdg : std::string(home ? home : "/tmp") + "/.config";
  mkdir(dir.c_str(), 0700);
  return dir + "/" + kName + suffix;
}

// Writes the state file, with what each printer's section needs beside what
// PAPPL 1.3.1 writes (state_additions.cpp).  PAPPL 1.3.1 also writes texts
// as they are, line ends included, so that a job's name could start lines of
// its own (a printer, a job): every quoted value is kept to its line.  The
// file is the server's alone (0600).
bool save_state(pappl_system_t *system, void *data) {
  const char *path = static_cast<const char *>(data);
  if (!papplSystemSaveState(system, path)) return false;
  FILE *in = fopen(path, "r");
  if (!in) return false;
  std::string written;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) written.append(buffer, n);
  fclose(in);
  written = lumbrelapp::OneLineValues(written);
  std::string text;
  for (size_t pos = 0; pos < written.size();) {
    size_t end = written.find('\n', pos);
    end = end == std::string::npos ? written.size() : end + 1;
    std::string line = written.substr(pos, end - pos);
    pos = end;
    if (line.back() != '\n') {
      text += line;  // a last line without its line end
      continue;
    }
    // The ids given while the system ran are counted by printer_ids.cpp.
    if (line.rfind("NextPrinterID ", 0) == 0)
      line = "NextPrinterID " + std::to_string(lumbrelapp::NextPrinterIDFor(system)) + "\n";
    text += line;
    const size_t id = line.find(" id=\"");
    if (line.rfind("<Printer ", 0) == 0 && id != std::string::npos) {
      pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, atoi(line.c_str() + id + 5), nullptr);
      pappl_pr_driver_data_t driver;
      if (printer && papplPrinterGetDriverData(printer, &driver))
        text += lumbrelapp::PrinterStateAdditions(driver);
    }
  }
  const std::string temp = std::string(path) + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE *out = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!out) {
    if (fd >= 0) close(fd);
    return false;
  }
  const bool written_all = fwrite(text.data(), 1, text.size(), out) == text.size();
  if (fclose(out) != 0 || !written_all || rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Wakes the main loop every second: PAPPL writes the state file from there,
// and with nothing else to do it sleeps up to 30 s, during which a job that
// was just submitted, started or ended is known only in memory.
bool wake_each_second(pappl_system_t *system, void *data) {
  (void)system;
  (void)data;
  return true;
}

void printer_created(pappl_printer_t *printer, void *data) {
  (void)data;
  lumbrelapp::SetUpPrinter(printer);
  // PAPPL 1.3.1: a printer made while the system runs (Create-Printer, the
  // web page) is registered with DNS-SD only by the next start; setting its
  // DNS-SD name (to the one it has) registers it now.  Printers read from the
  // state file are registered when the system starts running.
  pappl_system_t *system = papplPrinterGetSystem(printer);
  char name[256];
  if (papplSystemIsRunning(system) && papplPrinterGetDNSSDName(printer, name, sizeof name))
    papplPrinterSetDNSSDName(printer, name);
  lumbrelapp::GuardPrinterHomePage(printer);
}

pappl_system_t *make_system(int num_options, cups_option_t *options, void *data) {
  (void)data;
  // The state file, the spool folder and the jobs' files are the server's
  // alone: they hold the names of jobs and their users, and the documents.
  umask(077);
  const char *value;
  int port = 0;
  if ((value = cupsGetOption("server-port", num_options, options)) != nullptr) {
    char *end;
    port = int(strtol(value, &end, 10));
    if (port < 0 || port > 65535 || *end) {
      fprintf(stderr, "%s: Bad 'server-port' value.\n", kName);
      return nullptr;
    }
  }
  std::string spool = (value = cupsGetOption("spool-directory", num_options, options))
                          ? value
                          : default_path(".d");
  std::string state = (value = cupsGetOption("state-file", num_options, options))
                          ? value
                          : default_path(".state");
  mkdir(spool.c_str(), 0700);

  const pappl_soptions_t soptions = server_options(cupsGetOption("server-options", num_options, options));
  lumbrelapp::SetDNSSDOffersTLS(!(soptions & PAPPL_SOPTIONS_NO_TLS));
  pappl_system_t *system = papplSystemCreate(
      soptions, kName, port,
      "_print,_universal", spool.c_str(), cupsGetOption("log-file", num_options, options),
      log_level(cupsGetOption("log-level", num_options, options)),
      cupsGetOption("auth-service", num_options, options), false);
  if (!system) return nullptr;
  lumbrelapp::SetUpAccess(system, cupsGetOption("admin-group", num_options, options),
                          cupsGetOption("auth-service", num_options, options));
  lumbrelapp::SetFileFolder((value = cupsGetOption("file-directory", num_options, options)) ? value : "");
  if ((value = cupsGetOption("server-hostname", num_options, options))) papplSystemSetHostName(system, value);
  // Localhost only unless another name is given.
  const char *listen = cupsGetOption("listen-hostname", num_options, options);
  if (!papplSystemAddListeners(system, listen ? listen : "localhost")) {
    fprintf(stderr, "%s: Unable to listen on %s port %d.\n", kName, listen ? listen : "localhost", port);
    papplSystemDelete(system);
    return nullptr;
  }

  lumbrelapp::AddImageFilters(system);
  papplSystemSetEventCallback(system, lumbrelapp::TrackJobEvents, nullptr);
  // Raster documents are spooled (raster_spool.cpp) and printed from the
  // spool folder by the job thread, as every other document.
  papplSystemAddMIMEFilter(system, "image/pwg-raster", "application/vnd.tspl", lumbrelapp::PrintRasterFile, nullptr);
  papplSystemAddMIMEFilter(system, "image/urf", "application/vnd.tspl", lumbrelapp::PrintRasterFile, nullptr);
  // The system is the drivers' callback data: the auto-add callback logs
  // through it which rule of the device ID table matched.
  papplSystemSetPrinterDrivers(system, lumbrelapp::kNumDrivers, lumbrelapp::kDrivers,
                               lumbrelapp::AutoAddDriver, printer_created,
                               lumbrelapp::DriverCallback, system);
  papplSystemSetFooterHTML(system, "lumbrel-app: TSPL label printers over IPP Everywhere");
  lumbrelapp::GuardAddPrinterPage(system);
  // "drivers" only lists the drivers: the state file and the spool folder
  // belong to the server, which may be running, and are left alone.
  if (g_listing_drivers) return system;

  // The state file, read before the system runs and written whenever the
  // configuration changes; the spool folder keeps the queued jobs' files.
  // Jobs that a hard stop left behind the file are set right first.
  static std::string state_file;
  state_file = state;
  lumbrelapp::SetRecoveryFolder(spool);
  struct stat state_info;
  const bool first_start = stat(state_file.c_str(), &state_info) != 0 && errno == ENOENT;
  lumbrelapp::SetPagesFolder(spool);
  std::string error;
  if (!lumbrelapp::ReviseJobStates(state_file, &error))
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to correct the jobs of the last run: %s", error.c_str());
  papplSystemLoadState(system, state_file.c_str());
  // The first start adds the attached USB printers that the device ID table
  // knows, and writes the state file at once: later starts add nothing by
  // themselves, even when none was found.
  if (first_start) {
    lumbrelapp::AddAttachedPrinters(system);
    if (!save_state(system, const_cast<char *>(state_file.c_str())))
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state file '%s': %s", state_file.c_str(),
               strerror(errno));
  }
  lumbrelapp::TidyKeptDocuments(system, spool);
  if (lumbrelapp::SkipUnrecordedJobs(system) && !save_state(system, const_cast<char *>(state_file.c_str())))
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state file '%s': %s", state_file.c_str(),
             strerror(errno));
  papplSystemSetSaveCallback(system, save_state, const_cast<char *>(state_file.c_str()));
  papplSystemAddTimerCallback(system, 0, 1, wake_each_second, nullptr);
  lumbrelapp::StartPreviewSweep(system);
  return system;
}

}  // namespace

int main(int argc, char *argv[]) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "drivers") == 0 && (i == 1 || argv[i - 1][0] != '-')) g_listing_drivers = true;
#if LUMBREL_APP_DEVICES
  // Serial and parallel printers, through the port library.
  lumbrelapp::RegisterTavikSchemes();
#endif
  return papplMainloop(argc, argv, "1.0.0", nullptr, lumbrelapp::kNumDrivers, lumbrelapp::kDrivers,
                       lumbrelapp::AutoAddDriver, lumbrelapp::DriverCallback, nullptr, nullptr, make_system, nullptr,
                       nullptr);
}
