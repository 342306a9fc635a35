// The filter's diagnostic log: one file, written afresh for every job.
#include "lumbrel.h"

#include <cstdarg>
#include <ctime>

namespace {
const char kLogPath[] = "/var/log/cups/mz730_TSCs.log";
}

FILE *pLogFile = nullptr;

void InitLog() {
  CloseLog();
  // A log that cannot be opened leaves pLogFile null; WriteLog then does
  // nothing and the job goes on as usual.
  pLogFile = fopen(kLogPath, "w+");
}

void CloseLog() {
  if (pLogFile) {
    fclose(pLogFile);
    pLogFile = nullptr;
  }
}

int WriteLog(const char *format, ...) {
  if (!pLogFile) return -1;

  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  fprintf(pLogFile, "%04d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900,
          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);

  va_list ap;
  va_start(ap, format);
  int n = vfprintf(pLogFile, format, ap);
  va_end(ap);

  fputs("\r\n", pLogFile);
  fflush(pLogFile);
  return n;
}
