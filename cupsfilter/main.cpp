// Entry of the filter, started by the CUPS scheduler once per job:
//   lumbrel job-id user title copies options [file]
// Exit status 0 when every page that arrived was printed (or the job was
// cancelled), 1 with one ERROR: line on stderr when the job could not be
// (also when the printer could not be written to).
#include "lumbrel.h"

#include <cerrno>
#include <csignal>
#include <cstring>

int main(int argc, char **argv) {
  LabelDoc doc;
  memset(&doc, 0, sizeof doc);
  InitLog();
  CatchCancel();
  // A printer connection (the pipe to the backend) that closes makes a write
  // fail with EPIPE, which the page loop reports, instead of killing the
  // filter without a word.
  signal(SIGPIPE, SIG_IGN);

  WriteLog("Enter main");
  for (int i = 0; i < argc; ++i) WriteLog("argv[%d]:%s", i, argv[i]);
  WriteLog("Begin main");

  if (argc != 6 && argc != 7) {
    WriteLog("Input param is not enough");
    fputs("ERROR: lumbrel job-id user title copies options [file]\n", stderr);
    CloseLog();
    return 1;
  }

  cups_file_t *input = argc == 6 ? cupsFileStdin() : cupsFileOpen(argv[6], "r");
  const int open_error = errno;

  cups_option_t *options = nullptr;
  int num_options = cupsParseOptions(argv[5], 0, &options);
  set_pstops_options(&doc, argv, num_options, options);
  cupsFreeOptions(num_options, options);

  int status = 0;
  if (input) {
    WriteLog("cups_file is not null");
    const int result = print_bitmap(&doc, input);
    cupsFileClose(input);
    if (result == kPrintFailed) status = 1;
    if (result == kPrintCanceled) WriteLog("Job canceled");
  } else {
    WriteLog("cups_file is null");
    fprintf(stderr, "ERROR: Unable to open raster file \"%s\": %s\n",
            argc == 7 ? argv[6] : "-", strerror(open_error));
    status = 1;
  }

  WriteLog("Exit main");
  CloseLog();
  return status;
}
