// Cancelling a job: CUPS sends the filter SIGTERM, and whatever the filter
// has written so far goes on to the printer.  The printer must receive whole
// label jobs only, the filter must write nothing after the page it was
// writing, and it must exit at once even while its input stays open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned char Stripes(unsigned x, unsigned y) {
  return static_cast<unsigned char>((x * 7 + y * 13) % 3 == 0 ? 40 : 220);
}

// The filter running as in a CUPS filter chain: its output goes into a pipe
// that the test reads at its own pace, its input comes from a file or from a
// pipe that the test feeds.
class LiveFilter {
 public:
  // input_file "" gives the filter a pipe to read from.
  explicit LiveFilter(const std::string &input_file) {
    varlog_ = dir_.file("varlog");
    mkdir(varlog_.c_str(), 0755);
    mkdir((varlog_ + "/cups").c_str(), 0755);
    const bool isolate = CanPlaceLog();
    const std::string err = dir_.file("err");
    int in[2] = {-1, -1}, out[2];
    if ((input_file.empty() && pipe(in) != 0) || pipe(out) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      if (isolate && !PlaceLog(varlog_)) _exit(126);
      const int fi = input_file.empty() ? in[0] : open(input_file.c_str(), O_RDONLY);
      const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fi < 0 || fe < 0) _exit(126);
      dup2(fi, 0);
      dup2(out[1], 1);
      dup2(fe, 2);
      if (in[1] >= 0) close(in[1]);
      close(out[0]);
      setenv("PPD", LUMBREL_PPD, 1);
      std::vector<std::string> args = JobArgs("");
      args.insert(args.begin(), "lumbrel-test-queue");
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(LUMBREL_FILTER, argv.data());
      _exit(127);
    }
    if (in[0] >= 0) close(in[0]);
    close(out[1]);
    feed_ = in[1];
    out_ = out[0];
    err_path_ = err;
  }

  ~LiveFilter() {
    if (feed_ >= 0) close(feed_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Feed(const std::string &bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(feed_, bytes.data() + at, bytes.size() - at);
      ASSERT_GT(n, 0);
      at += size_t(n);
    }
  }

  // Reads output until `size` bytes have come in all; false when they do not
  // come within the time.
  bool ReadUntil(size_t size, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    while (out.size() < size && Clock::now() < end) {
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_, buf, std::min(sizeof buf, size - out.size()));
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out.size() == size;
  }

  // True once the filter catches SIGTERM (it installs its handler first
  // thing), so that a signal sent now tests the filter, not its start-up.
  bool WaitUntilCatchingTerm() {
    const std::string status = "/proc/" + std::to_string(pid_) + "/status";
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      std::ifstream in(status);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigCgt:", 0) == 0 &&
            (strtoull(line.c_str() + 7, nullptr, 16) >> (SIGTERM - 1)) & 1)
          return true;
      }
      usleep(1000);
    }
    return false;
  }

  void Terminate() { kill(pid_, SIGTERM); }

  // The printer goes away: its end of the output closes, and the filter
  // exits; false when it has not within the time.
  bool CloseOutputAndWait(FilterRun *run, std::chrono::seconds limit = std::chrono::seconds(20)) {
    close(out_);
    out_ = -1;
    const auto end = Clock::now() + limit;
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (Clock::now() >= end) return false;
      usleep(1000);
    }
    pid_ = -1;
    run->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    run->out = out;
    run->err = ReadFile(err_path_);
    return true;
  }

  // Reads the rest of the output, which ends when the filter exits, and
  // waits for the exit; the input, if a pipe, stays open all the while.
  // False when the filter has not exited within the time.
  bool Finish(FilterRun *run, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    for (;;) {
      if (Clock::now() >= end) return false;
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (Clock::now() >= end) return false;
      usleep(1000);
    }
    pid_ = -1;
    run->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    run->out = out;
    run->err = ReadFile(err_path_);
    run->log = ReadFile(varlog_ + "/cups/mz730_TSCs.log");
    return true;
  }

  std::string out;  // what the filter has written so far

 private:
  TempDir dir_;
  std::string varlog_, err_path_;
  pid_t pid_ = -1;
  int feed_ = -1, out_ = -1;
};

TEST(FilterCancel, CancelWhileWritingAPageFinishesThatPageAndWritesNoMore) {
  // Label jobs of 200 000 bitmap bytes each, far more than a pipe holds: the
  // test reads the first page and a little of the second, so the filter is
  // blocked inside the second page's write when the signal comes.
  std::vector<GrayPage> pages;
  for (unsigned i = 0; i < 4; ++i) pages.push_back(MakePage(2000, 800, 1, Stripes));
  TempDir dir;
  const std::string job = dir.write("job.ras", RasterBytes(pages, false));
  const std::vector<GrayPage> two(pages.begin(), pages.begin() + 2);
  const FilterRun one_page = RunFilter(JobArgs(""), dir.write("1.ras", RasterBytes({pages[0]}, false)), LUMBREL_PPD);
  const FilterRun two_pages = RunFilter(JobArgs(""), dir.write("2.ras", RasterBytes(two, false)), LUMBREL_PPD);
  ASSERT_EQ(two_pages.status, 0);
  ASSERT_GT(two_pages.out.size() - one_page.out.size(), 150000u);

  LiveFilter filter(job);
  ASSERT_TRUE(filter.ReadUntil(one_page.out.size() + 20000));
  filter.Terminate();
  FilterRun run;
  ASSERT_TRUE(filter.Finish(&run)) << "the filter did not exit after SIGTERM";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 1\nPAGE: 2 1\n");
  EXPECT_EQ(run.out.size(), two_pages.out.size());
  EXPECT_TRUE(run.out == two_pages.out) << "the output is not the first two label jobs exactly";
  if (CanPlaceLog()) {
    EXPECT_NE(run.log.find(" Job canceled\r\n"), std::string::npos) << run.log;
  }
}

TEST(FilterCancel, CancelWhileAWriteFailsDoesNotClaimSuccess) {
  // The filter is blocked inside the second page's write when the signal
  // comes; then the printer's end closes, so that page never goes out whole.
  std::vector<GrayPage> pages;
  for (unsigned i = 0; i < 3; ++i) pages.push_back(MakePage(2000, 800, 1, Stripes));
  TempDir dir;
  const std::string job = dir.write("job.ras", RasterBytes(pages, false));
  const FilterRun one_page = RunFilter(JobArgs(""), dir.write("1.ras", RasterBytes({pages[0]}, false)), LUMBREL_PPD);
  ASSERT_EQ(one_page.status, 0);

  LiveFilter filter(job);
  ASSERT_TRUE(filter.ReadUntil(one_page.out.size() + 20000));
  filter.Terminate();
  usleep(100000);
  FilterRun run;
  ASSERT_TRUE(filter.CloseOutputAndWait(&run)) << "the filter did not exit";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "PAGE: 1 1\nPAGE: 2 1\nERROR: Unable to write page 2 to the printer: Broken pipe\n");
}

TEST(FilterCancel, CancelWhileWaitingForRasterExitsAtOnceWithoutThatPage) {
  const GrayPage first = MakePage(200, 100, 1, Stripes), second = MakePage(200, 100, 2, Stripes);
  TempDir dir;
  const std::string one = RasterBytes({first}, false), both = RasterBytes({first, second}, false);
  const FilterRun first_job = RunFilter(JobArgs(""), dir.write("1.ras", one), LUMBREL_PPD);
  ASSERT_EQ(first_job.status, 0);
  const size_t header = sizeof(cups_page_header2_t);
  struct {
    const char *what;
    std::string fed;       // the input so far, which stays open
    std::string printed;   // what the printer must get
  } cases[] = {
      {"before any raster", "", ""},
      {"after the sync word", one.substr(0, 4), ""},
      {"inside the first page's rows", one.substr(0, 4 + header + 5000), ""},
      {"between pages", one, first_job.out},
      {"inside the second page's header", both.substr(0, one.size() + header / 2), first_job.out},
      {"inside the second page's rows", both.substr(0, one.size() + header + 7000), first_job.out},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LiveFilter filter("");
    ASSERT_TRUE(filter.WaitUntilCatchingTerm());
    filter.Feed(c.fed);
    ASSERT_TRUE(filter.ReadUntil(c.printed.size()));
    filter.Terminate();
    FilterRun run;
    ASSERT_TRUE(filter.Finish(&run)) << "the filter waited for more raster after SIGTERM";
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == c.printed) << run.out.size() << " bytes written";
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
  }
}

}  // namespace
