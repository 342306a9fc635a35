// The filter when the printer cannot be written to: a full device (a file:
// device out of space) and a printer connection that goes away part-way
// through a page.  The page is lost, so the job must fail: one ERROR: line
// that names the cause, exit status 1, and no page written after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

unsigned char Stripes(unsigned x, unsigned y) {
  return static_cast<unsigned char>((x * 7 + y * 13) % 3 == 0 ? 40 : 220);
}

// Runs the filter on input with its standard output on out_fd (which the
// child gets; the caller keeps its own copy), and, when read_before_close is
// not negative, reads that many bytes from reader and then closes it while
// the filter is still writing.
FilterRun RunInto(const std::vector<std::string> &args, const std::string &input, int out_fd,
                  int reader = -1, long read_before_close = -1) {
  TempDir dir;
  const std::string varlog = dir.file("varlog");
  mkdir(varlog.c_str(), 0755);
  mkdir((varlog + "/cups").c_str(), 0755);
  const bool isolate = CanPlaceLog();
  const std::string err = dir.file("err");
  std::vector<std::string> words = args;
  words.insert(words.begin(), "lumbrel-test-queue");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    if (isolate && !PlaceLog(varlog)) _exit(126);
    const int fi = open(input.c_str(), O_RDONLY);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fi < 0 || fe < 0) _exit(126);
    if (reader >= 0) close(reader);
    dup2(fi, 0);
    dup2(out_fd, 1);
    dup2(fe, 2);
    setenv("PPD", LUMBREL_PPD, 1);
    execv(LUMBREL_FILTER, argv.data());
    _exit(127);
  }
  FilterRun run;
  if (reader >= 0) {
    close(out_fd);
    long got = 0;
    char buf[4096];
    while (got < read_before_close) {
      const ssize_t n = read(reader, buf, std::min<long>(sizeof buf, read_before_close - got));
      if (n <= 0) break;
      run.out.append(buf, size_t(n));
      got += n;
    }
    close(reader);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.err = ReadFile(err);
  run.log = ReadFile(varlog + "/cups/mz730_TSCs.log");
  return run;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FilterWriteFault, FullDeviceFailsTheJobWithOneErrorLine) {
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string job =
      dir.write("job.ras", RasterBytes({MakePage(200, 100, 1, Stripes), MakePage(200, 100, 2, Stripes)}, false));
  for (const char *options : {"", "Transfer=Bands"}) {
    SCOPED_TRACE(options);
    const FilterRun run = RunInto(JobArgs(options), job, full);
    EXPECT_EQ(run.status, 1);
    // The first page is the one lost; the second is never begun.
    EXPECT_EQ(run.err,
              "PAGE: 1 1\nERROR: Unable to write page 1 to the printer: No space left on device\n");
  }
  close(full);
}

TEST(FilterWriteFault, PrinterConnectionThatFailsMidPageFailsTheJob) {
  // Label jobs of about 200 000 bytes, far more than a pipe holds: the
  // printer takes the first page and part of the second, then goes away.
  std::vector<GrayPage> pages;
  for (unsigned i = 0; i < 3; ++i) pages.push_back(MakePage(2000, 800, 1, Stripes));
  TempDir dir;
  const std::string job = dir.write("job.ras", RasterBytes(pages, false));
  const FilterRun one_page = RunFilter(JobArgs(""), dir.write("1.ras", RasterBytes({pages[0]}, false)), LUMBREL_PPD);
  ASSERT_EQ(one_page.status, 0);
  ASSERT_GT(one_page.out.size(), 150000u);

  int link[2];
  ASSERT_EQ(pipe(link), 0);
  const FilterRun run = RunInto(JobArgs(""), job, link[1], link[0], long(one_page.out.size()) + 5000);
  EXPECT_EQ(run.status, 1) << "a page the printer never got was reported as printed";
  EXPECT_EQ(run.err, "PAGE: 1 1\nPAGE: 2 1\nERROR: Unable to write page 2 to the printer: Broken pipe\n");
  EXPECT_EQ(Count(run.err, "ERROR:"), 1u);
  EXPECT_TRUE(run.out.compare(0, one_page.out.size(), one_page.out) == 0);
}

TEST(FilterWriteFault, EveryPageWrittenStillExitsZero) {
  // The check of the writes costs nothing when they succeed.
  TempDir dir;
  const std::string job = dir.write("job.ras", RasterBytes({MakePage(200, 100, 2, Stripes)}, false));
  int link[2];
  ASSERT_EQ(pipe(link), 0);
  const FilterRun run = RunInto(JobArgs(""), job, link[1], link[0], 1 << 20);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 2\n");
  EXPECT_NE(run.out.find("PRINT 1,2\r\n"), std::string::npos);
}

}  // namespace
