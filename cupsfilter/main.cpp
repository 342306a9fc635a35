// Entry of the filter, started by the CUPS scheduler once per job:
//   lumbrel job-id user title copies options [file]
#include "lumbrel.h"

#include <cstring>

int main(int argc, char **argv) {
  LabelDoc doc;
  memset(&doc, 0, sizeof doc);
  InitLog();

  WriteLog("Enter main");
  for (int i = 0; i < argc; ++i) WriteLog("argv[%d]:%s", i, argv[i]);
  WriteLog("Begin main");

  if (argc != 6 && argc != 7) {
    WriteLog("Input param is not enough");
    fputs("ERROR: rastertoepson job-id user title copies options [file]\n", stderr);
    CloseLog();
    return 1;
  }

  cups_file_t *input = argc == 6 ? cupsFileStdin() : cupsFileOpen(argv[6], "r");

  cups_option_t *options = nullptr;
  int num_options = cupsParseOptions(argv[5], 0, &options);
  set_pstops_options(&doc, argv, num_options, options);
  cupsFreeOptions(num_options, options);

  if (input) {
    WriteLog("cups_file is not null");
    print_bitmap(&doc, input);
    cupsFileClose(input);
  }

  WriteLog("Exit main");
  CloseLog();
  return 0;
}
