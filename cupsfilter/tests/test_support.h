// Helpers shared by the filter's tests: temporary folders, raster files made
// with libcups's writer (or by hand for headers the writer refuses), and a
// runner that starts the built filter as CUPS would.
#pragma once

#include <cups/raster.h>

#include <string>
#include <utility>
#include <vector>

#include "lumbrel.h"
#include "sample_label.h"

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  std::string write(const std::string &name, const std::string &bytes) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string &path);

// A job's options as name and value, in the order the job gives them.
using Options = std::vector<std::pair<std::string, std::string>>;

// Settles a doc from a garbage-filled record, as set_pstops_options sees the
// options list handed to it (order and spelling exactly as given), with the
// PPD at ppd (nullptr: none).
LabelDoc Settle(const Options &opts, const char *ppd);

// Writes dir/queue.ppd: the lines every PPD starts with, then defaults.
std::string PpdWith(const TempDir &dir, const std::string &defaults);

// A page of the given size whose pixels come from fn(column, row).
template <typename Fn>
GrayPage MakePage(unsigned width, unsigned height, unsigned copies, Fn fn) {
  GrayPage p;
  p.width = width;
  p.height = height;
  p.copies = copies;
  p.pixels.resize(size_t(width) * height);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) p.pixels[size_t(y) * width + x] = fn(x, y);
  return p;
}

// The bytes of a raster stream written by libcups.
std::string RasterBytes(const std::vector<GrayPage> &pages, bool compressed);

// Hand-made streams: the sync word of an uncompressed stream, and a page
// header's bytes (headers start from GrayRasterHeader, as a grey rasteriser
// fills them).
std::string RawSync();
std::string RawHeader(const cups_page_header2_t &h);

enum class LogDir {
  Private,  // /var/log/cups is a fresh folder of the test's own
  Missing,  // there is no /var/log/cups: the log cannot be opened
};

struct FilterRun {
  int status = -1;  // exit status, -1 when the filter did not exit normally
  std::string out, err, log;
};

// True when the runner can give the filter a /var/log of its own (a private
// mount namespace, which needs root); otherwise the log stays where it is.
bool CanPlaceLog();

// In a forked child about to run the filter: enters a mount namespace of its
// own in which /var/log is the folder varlog.  False when that cannot be had.
bool PlaceLog(const std::string &varlog);

// Runs the filter with args after argv[0], standard input from stdin_path
// ("" for an empty input), and PPD set to ppd (nullptr: unset).  varlog_dir,
// when given, is the folder that stands for /var/log, kept between runs.
// front, when given, is a command the filter runs behind (such as valgrind
// and its options, looked up in PATH); status is then that command's.
FilterRun RunFilter(const std::vector<std::string> &args,
                    const std::string &stdin_path, const char *ppd,
                    LogDir log = LogDir::Private,
                    const std::string &varlog_dir = "",
                    const std::vector<std::string> &front = {});

// As RunFilter, with standard input and output pipes: the input is fed in
// pieces of varying size, so that the filter's reads come back short as in a
// CUPS filter chain, and the output is drained slowly.  nonblocking leaves
// the filter's ends of both pipes non-blocking.
FilterRun RunFilterThroughPipes(const std::vector<std::string> &args,
                                const std::string &bytes, const char *ppd,
                                bool nonblocking = false);

// The standard CUPS argument list for a job with these options and, when
// given, an input file.
std::vector<std::string> JobArgs(const std::string &options,
                                 const std::string &file = "");
