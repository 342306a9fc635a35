// Measures, on one 4 x 6 inch 203-dpi grey raster (812 x 1218 pixels, 100
// pages by default, uncompressed as CUPS's rasterisers write it):
//   - Gray2Bytes, in GB/s of grey input (the fast kernel and the reference);
//   - a bare read of the stream, one cupsRasterReadPixels call per page (the
//     floor for the filter), and one call per row for comparison, in pages/s;
//   - packing rows as the page loop does (rows of 812 pixels back to back,
//     the printer's form), in GB/s of grey input;
//   - the page loop (print_bitmap) in this process, output thrown away, with
//     the threshold (the default) and with each dither mode and the band
//     transfer, beside the threshold loop; the dither kernels alone; the
//     bytes a page of the sample label takes in whole and in bands;
//   - the whole filter as CUPS runs it, raster on standard input, start-up
//     included, in pages/s, its start-up alone (an empty job), and its peak
//     resident memory.
// The stream comes from a file, or with --pipe through a pipe from a writer
// process as in a CUPS filter chain; --compressed writes it compressed.
// Times are processor time of the measured process (user and system), the
// best of several runs taken in turn, so that other work on a shared machine
// disturbs them least; the page loop's share of the bare read is also given
// as the median of the shares measured in each run, which pairs two
// measurements taken moments apart.
//   lumbrel-bench [--pages N] [--runs N] [--pipe] [--compressed]
#include <cups/raster.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lumbrel.h"
#include "sample_label.h"

namespace {

double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Input {
  std::string path;
  bool pipe = false;
  pid_t writer = -1;

  // A descriptor that delivers the raster: the file itself, or a pipe that
  // a child process fills from it.
  int open_stream() {
    const int fd = open(path.c_str(), O_RDONLY);
    if (!pipe || fd < 0) return fd;
    int p[2];
    if (::pipe(p) != 0) return -1;
    writer = fork();
    if (writer == 0) {
      close(p[0]);
      std::vector<char> buf(1 << 20);
      ssize_t n;
      while ((n = read(fd, buf.data(), buf.size())) > 0)
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = write(p[1], buf.data() + off, size_t(n - off));
          if (w <= 0) _exit(1);
          off += w;
        }
      _exit(0);
    }
    close(fd);
    close(p[1]);
    return p[0];
  }
  void finish(int fd) {
    close(fd);
    if (writer > 0) waitpid(writer, nullptr, 0);
    writer = -1;
  }
};

// Reads every page: one call per page, or one per row.
double bare_read(Input &in, bool per_row) {
  const int fd = in.open_stream();
  const double t0 = cpu_now();
  cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  std::vector<unsigned char> page;
  while (cupsRasterReadHeader2(ras, &h)) {
    page.resize(size_t(h.cupsBytesPerLine) * h.cupsHeight);
    if (per_row) {
      for (unsigned r = 0; r < h.cupsHeight; ++r)
        cupsRasterReadPixels(ras, page.data() + size_t(r) * h.cupsBytesPerLine, h.cupsBytesPerLine);
    } else {
      cupsRasterReadPixels(ras, page.data(), unsigned(page.size()));
    }
  }
  cupsRasterClose(ras);
  const double s = cpu_now() - t0;
  in.finish(fd);
  return s;
}

// Label settings of a 4 x 6 inch label with a way of dithering and sending.
LabelDoc label_doc(int dither, int transfer) {
  return LabelDoc{100, 150, 4, 7, 0, 0, 0, kModeTear, 0, 120, 0, static_cast<int16_t>(dither), static_cast<int16_t>(transfer)};
}

// The page loop in this process; standard output goes to out (by default
// nowhere), standard error nowhere.
double page_loop(Input &in, LabelDoc doc, const char *out = "/dev/null") {
  fflush(stdout);
  const int saved_out = dup(1), saved_err = dup(2), null = open("/dev/null", O_WRONLY);
  const int sink = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(sink, 1);
  dup2(null, 2);
  close(null);
  close(sink);
  const int fd = in.open_stream();
  cups_file_t *file = cupsFileOpenFd(fd, "r");
  const double t0 = cpu_now();
  print_bitmap(&doc, file);
  fflush(stdout);
  const double s = cpu_now() - t0;
  cupsFileClose(file);
  in.finish(-1);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return s;
}

// The peak resident memory of a stopped process, KiB, from /proc; 0 when
// it cannot be read.
long peak_rss_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  fclose(f);
  return kib;
}

// Runs the filter program; returns its processor time and peak resident
// memory (KiB).  The peak is read from the filter's own process as it
// exits (it is traced for that), since the resource usage of a child counts
// what the forked benchmark held before the filter started.  As root it gets
// a /var/log of its own, so that its log lands in a scratch folder and not on
// the machine.
double run_filter(Input &in, const std::string &scratch, long *peak_kib) {
  const int fd = in.open_stream();
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
      mount(scratch.c_str(), "/var/log", nullptr, MS_BIND, nullptr);
    const int out = open("/dev/null", O_WRONLY);
    dup2(fd, 0);
    dup2(out, 1);
    dup2(out, 2);
    unsetenv("PPD");
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);  // stops at the exec
    execl(LUMBREL_FILTER, "bench-queue", "1", "bench", "label", "1", "", (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  long hwm = 0;
  wait4(pid, &status, 0, &ru);
  if (WIFSTOPPED(status)) {
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
      wait4(pid, &status, 0, &ru);
      if (!WIFSTOPPED(status)) break;
      long signal = 0;
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) hwm = peak_rss_kib(pid);
      else signal = WSTOPSIG(status);
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(signal));
    }
  }
  in.finish(fd);
  *peak_kib = hwm ? hwm : ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1e30;
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  unsigned pages = 100;
  int runs = 9;
  bool use_pipe = false, compressed = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pages") && i + 1 < argc) pages = unsigned(std::max(1, atoi(argv[++i])));
    else if (!strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--pipe")) use_pipe = true;
    else if (!strcmp(argv[i], "--compressed")) compressed = true;
  }
  const unsigned width = 812, height = 1218;
  const size_t page_bytes = size_t(width) * height;

  char dir[] = "/tmp/lumbrel-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string scratch = std::string(dir) + "/varlog";
  mkdir(scratch.c_str(), 0755);
  mkdir((scratch + "/cups").c_str(), 0755);
  Input in;
  in.path = std::string(dir) + "/labels.ras";
  in.pipe = use_pipe;
  {
    std::vector<GrayPage> doc(1);
    doc[0].width = width;
    doc[0].height = height;
    doc[0].pixels.resize(page_bytes);
    DrawSampleLabel(doc[0].pixels.data(), width, height, 1);
    doc.resize(pages, doc[0]);
    const int fd = open(in.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteGrayRaster(fd, doc, compressed)) return 1;
    close(fd);
  }
  Input empty;  // a raster stream without pages: a job that prints nothing
  empty.path = std::string(dir) + "/empty.ras";
  {
    const int fd = open(empty.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteGrayRaster(fd, {}, compressed)) return 1;
    close(fd);
  }
  printf("raster: %u pages of %u x %u grey pixels (%zu bytes a page), %s, from a %s\n", pages,
         width, height, page_bytes, compressed ? "compressed" : "uncompressed",
         use_pipe ? "pipe" : "file");

  // Packing one page held as the filter holds it: rows padded to whole bytes.
  const size_t row_bytes = (width + 7) / 8, stride = row_bytes * 8;
  std::vector<unsigned char> gray(stride * height, 255), bits(row_bytes * height);
  DrawSampleLabel(gray.data(), unsigned(stride), height, 1);
  auto pack = [&](void (*kernel)(const unsigned char *, unsigned char *, size_t)) {
    const int reps = 50;
    const double t0 = cpu_now();
    for (int i = 0; i < reps; ++i) {
      memset(bits.data(), 0, bits.size());
      kernel(gray.data(), bits.data(), bits.size());
    }
    return (cpu_now() - t0) / reps;
  };

  // Packing rows as the page loop does: a run of rows of the raster's width,
  // back to back, into the printer's form.
  std::vector<unsigned char> rows(page_bytes);
  DrawSampleLabel(rows.data(), width, height, 1);
  auto pack_rows = [&] {
    const int reps = 50;
    const double t0 = cpu_now();
    for (int i = 0; i < reps; ++i) PackRowsBlank(rows.data(), width, height, bits.data());
    return (cpu_now() - t0) / reps;
  };

  // The dither kernels on the same page, rows as the page loop packs them.
  std::vector<int> errors(DiffusionErrorCount(width));
  auto dither = [&](bool diffusion) {
    const int reps = 20;
    const double t0 = cpu_now();
    for (int i = 0; i < reps; ++i) {
      if (diffusion) {
        memset(errors.data(), 0, errors.size() * sizeof(int));
        PackRowsDiffusedBlank(rows.data(), width, height, errors.data(), bits.data());
      } else {
        PackRowsOrderedBlank(rows.data(), width, height, 0, bits.data());
      }
    }
    return (cpu_now() - t0) / reps;
  };

  // The page loop's ways of turning a page into dots and sending it.
  const struct {
    const char *name;
    int dither, transfer;
  } modes[] = {{"threshold (default)", kDitherNone, kTransferFull},
               {"ordered dither", kDitherOrdered, kTransferFull},
               {"error diffusion", kDitherDiffusion, kTransferFull},
               {"threshold, bands", kDitherNone, kTransferBands}};
  constexpr size_t kModes = sizeof modes / sizeof modes[0];

  std::vector<Gray2BytesKernel> kernels(kMaxGray2BytesKernels);
  kernels.resize(Gray2BytesKernels(kernels.data()));
  std::vector<double> pack_s(kernels.size(), 1e30), shares;
  std::vector<double> mode_s(kModes, 1e30);
  std::vector<std::vector<double>> mode_shares(kModes);
  double rows_s = 1e30, floor_s = 1e30, row_s = 1e30, proc_s = 1e30, start_s = 1e30,
         ordered_s = 1e30, diffused_s = 1e30;
  long peak_kib = 0, empty_kib = 0;
  for (int r = 0; r < runs; ++r) {
    for (size_t k = 0; k < kernels.size(); ++k) pack_s[k] = std::min(pack_s[k], pack(kernels[k].fn));
    rows_s = std::min(rows_s, pack_rows());
    ordered_s = std::min(ordered_s, dither(false));
    diffused_s = std::min(diffused_s, dither(true));
    const double floor_r = bare_read(in, false);
    double threshold_r = 0;
    for (size_t m = 0; m < kModes; ++m) {
      const double loop_r = page_loop(in, label_doc(modes[m].dither, modes[m].transfer));
      if (m == 0) threshold_r = loop_r;
      mode_s[m] = std::min(mode_s[m], loop_r);
      // Each mode's share of the threshold loop measured moments before.
      mode_shares[m].push_back(threshold_r / loop_r);
    }
    shares.push_back(floor_r / threshold_r);
    floor_s = std::min(floor_s, floor_r);
    row_s = std::min(row_s, bare_read(in, true));
    long kib = 0;
    proc_s = std::min(proc_s, run_filter(in, scratch, &kib));
    peak_kib = std::max(peak_kib, kib);
    start_s = std::min(start_s, run_filter(empty, scratch, &kib));
    empty_kib = std::max(empty_kib, kib);
  }
  const double loop_s = mode_s[0];

  // The bytes of the job in whole and in bands.
  const std::string job_file = std::string(dir) + "/job.tspl";
  struct stat st {};
  page_loop(in, label_doc(kDitherNone, kTransferFull), job_file.c_str());
  stat(job_file.c_str(), &st);
  const double full_bytes = double(st.st_size) / pages;
  page_loop(in, label_doc(kDitherNone, kTransferBands), job_file.c_str());
  stat(job_file.c_str(), &st);
  const double band_bytes = double(st.st_size) / pages;

  const double floor_pps = pages / floor_s;
  for (size_t k = 0; k < kernels.size(); ++k)
    printf("Gray2Bytes, %-6s kernel:      %7.2f GB/s of grey input%s\n", kernels[k].name,
           double(gray.size()) / pack_s[k] / 1e9, k + 1 == kernels.size() ? " (used)" : "");
  printf("rows packed as the page loop does: %5.2f GB/s of grey input\n",
         double(rows.size()) / rows_s / 1e9);
  printf("ordered dither, rows:          %7.2f GB/s of grey input, %.0f pages/s\n",
         double(rows.size()) / ordered_s / 1e9, 1.0 / ordered_s);
  printf("error diffusion, rows:         %7.2f GB/s of grey input, %.0f pages/s\n",
         double(rows.size()) / diffused_s / 1e9, 1.0 / diffused_s);
  printf("bare read, one call per page:  %7.0f pages/s\n", floor_pps);
  printf("bare read, one call per row:   %7.0f pages/s\n", pages / row_s);
  printf("page loop (print_bitmap):      %7.0f pages/s, %.0f %% of the bare read "
         "(median of each run's share: %.0f %%)\n",
         pages / loop_s, 100.0 * pages / loop_s / floor_pps, 100.0 * median(shares));
  for (size_t m = 1; m < kModes; ++m)
    printf("page loop, %-20s%7.0f pages/s, %.2f x the threshold loop (median of each run's: %.2f x)\n",
           modes[m].name, pages / mode_s[m], loop_s / mode_s[m], median(mode_shares[m]));
  printf("bytes a page, whole bitmap:    %7.0f; in bands: %.0f (%.0f %% saved)\n", full_bytes,
         band_bytes, 100.0 * (1.0 - band_bytes / full_bytes));
  printf("filter program, start-up too:  %7.0f pages/s, %.0f %% of the bare read\n",
         pages / proc_s, 100.0 * pages / proc_s / floor_pps);
  printf("filter start-up, empty job:    %7.2f ms\n", start_s * 1e3);
  printf("filter peak resident memory:   %7.1f MiB (empty job %.1f MiB; "
         "2 x page + 8 MiB = %.1f MiB)\n",
         double(peak_kib) / 1024.0, double(empty_kib) / 1024.0,
         2.0 * double(page_bytes) / 1048576.0 + 8.0);

  std::string cmd = std::string("rm -rf '") + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
