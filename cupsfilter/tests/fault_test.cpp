// The filter when its surroundings fail: raster streams cut inside a later
// page, a PPD that is no PPD, a log that cannot be written, and a long job
// under valgrind.  Every run must end normally with status 0 and keep every
// page that arrived whole; the expected output is always the filter's own
// output for the intact part, so these tests need no copy of the format.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

unsigned char Stripes(unsigned x, unsigned y) {
  return static_cast<unsigned char>((x * 5 + y * 3) % 4 == 0 ? 30 : 230);
}

const size_t kHeaderBytes = sizeof(cups_page_header2_t);

TEST(FilterFault, StreamCutInsideALaterPageKeepsTheEarlierPages) {
  const GrayPage first = MakePage(40, 6, 2, Stripes);
  const GrayPage second = MakePage(48, 10, 1, Stripes);
  TempDir dir;
  for (bool compressed : {false, true}) {
    const std::string one = RasterBytes({first}, compressed);
    const std::string both = RasterBytes({first, second}, compressed);
    const FilterRun whole_first = RunFilter(JobArgs(""), dir.write("1.ras", one), nullptr);
    const FilterRun whole_both = RunFilter(JobArgs(""), dir.write("2.ras", both), nullptr);
    ASSERT_EQ(whole_first.err, "PAGE: 1 2\n");
    ASSERT_GT(whole_both.out.size(), whole_first.out.size());
    const std::string second_job = whole_both.out.substr(whole_first.out.size());

    // Offsets into the second page: its header starts right after the first
    // page's bytes, its rows after that header.
    const size_t header_at = one.size();
    struct {
      const char *what;
      size_t cut;
      bool second_printed;
    } cases[] = {
        {"one byte of the second header", header_at + 1, false},
        {"half the second header", header_at + kHeaderBytes / 2, false},
        {"all but the last byte of the second header", header_at + kHeaderBytes - 1, false},
        {"the second header and nothing more", header_at + kHeaderBytes, true},
        {"inside the second page's rows", header_at + kHeaderBytes + 7, true},
        {"one byte before the end", both.size() - 1, true},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (compressed ? ", compressed" : ", plain"));
      ASSERT_LT(c.cut, both.size());
      const FilterRun run = RunFilter(JobArgs(""), dir.write("cut.ras", both.substr(0, c.cut)), nullptr);
      EXPECT_EQ(run.status, 0);
      // The first page always prints exactly as from the intact stream.
      ASSERT_GE(run.out.size(), whole_first.out.size());
      EXPECT_TRUE(run.out.compare(0, whole_first.out.size(), whole_first.out) == 0);
      if (!c.second_printed) {
        EXPECT_EQ(run.err, "PAGE: 1 2\n");
        EXPECT_EQ(run.out.size(), whole_first.out.size());
        continue;
      }
      // A page whose rows are cut short is still a whole label job of the
      // same size: its missing rows print blank.
      EXPECT_EQ(run.err, "PAGE: 1 2\nPAGE: 2 1\n");
      const std::string got = run.out.substr(whole_first.out.size());
      EXPECT_EQ(got.size(), second_job.size());
      const size_t bitmap_at = second_job.find("BITMAP ");
      EXPECT_TRUE(got.compare(0, bitmap_at, second_job, 0, bitmap_at) == 0);
      EXPECT_EQ(got.substr(got.size() - 13), "\r\nPRINT 1,1\r\n");
    }
  }
}

TEST(FilterFault, PpdThatIsNoPpdKeepsTheDefaultsAndTheJobOptions) {
  TempDir dir;
  const GrayPage page = MakePage(24, 4, 1, Stripes);
  const std::string ras = dir.write("p.ras", RasterBytes({page}, false));
  const std::string options = "PageSize=w142h85 Darkness=9 PrintSpeed=30";
  const FilterRun without = RunFilter(JobArgs(options), ras, nullptr);
  ASSERT_EQ(without.status, 0);
  ASSERT_NE(without.out.find("SIZE 50mm,30mm\r\n"), std::string::npos);

  mkdir(dir.file("folder.ppd").c_str(), 0755);
  const std::string binary("\x00\x01\xff*PPD-Adobe\x00\n*DefaultDarkness: 15\n", 36);
  struct {
    const char *what;
    std::string path;
  } cases[] = {
      {"an empty file", dir.write("empty.ppd", "")},
      {"a raster stream", dir.write("raster.ppd", RasterBytes({page}, true))},
      {"binary bytes before the header", dir.write("binary.ppd", binary)},
      {"text without the PPD header", dir.write("text.ppd", "*DefaultDarkness: 15\n*DefaultPrintSpeed: 90\n")},
      {"a folder", dir.file("folder.ppd")},
      {"a file that does not exist", dir.file("missing.ppd")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const FilterRun run = RunFilter(JobArgs(options), ras, c.path.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, without.err);
    EXPECT_TRUE(run.out == without.out) << run.out.substr(0, 200);
    if (CanPlaceLog()) {
      EXPECT_NE(run.log.find("can't param ppdfile"), std::string::npos);
    }
  }
}

TEST(FilterFault, LogThatCannotBeWrittenChangesNothingElse) {
  if (!CanPlaceLog()) GTEST_SKIP() << "needs root to give the filter a /var/log of its own";
  TempDir dir;
  const std::string ras = dir.write("l.ras", RasterBytes({MakePage(30, 5, 1, Stripes)}, true));
  const FilterRun logged = RunFilter(JobArgs("Darkness=4"), ras, nullptr);
  ASSERT_FALSE(logged.log.empty());

  struct {
    const char *what;
    void (*prepare)(const std::string &varlog);
  } cases[] = {
      {"the log folder is a file",
       [](const std::string &v) { close(open((v + "/cups").c_str(), O_CREAT | O_WRONLY, 0644)); }},
      {"the log file's name is taken by a folder",
       [](const std::string &v) {
         mkdir((v + "/cups").c_str(), 0755);
         mkdir((v + "/cups/mz730_TSCs.log").c_str(), 0755);
       }},
      {"the log file is a link into a missing folder",
       [](const std::string &v) {
         mkdir((v + "/cups").c_str(), 0755);
         if (symlink("/nonexistent/folder/log", (v + "/cups/mz730_TSCs.log").c_str()) != 0) abort();
       }},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string varlog = dir.file("varlog" + std::to_string(n++));
    mkdir(varlog.c_str(), 0755);
    c.prepare(varlog);
    const FilterRun run = RunFilter(JobArgs("Darkness=4"), ras, nullptr, LogDir::Missing, varlog);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, logged.err);
    EXPECT_TRUE(run.out == logged.out);
  }
}

// Runs the filter under valgrind's memcheck on a 100-page job and reads its
// report.  The filter is given a /var/log of its own when that can be had.
TEST(FilterFault, HundredPageJobUnderValgrindHasNoLeakOrInvalidAccess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the filter of this build carries AddressSanitizer, which valgrind cannot run";
#else
  if (system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  TempDir dir;
  std::vector<GrayPage> pages;
  for (unsigned i = 0; i < 100; ++i)
    pages.push_back(MakePage(64 + i % 9, 12 + i % 5, 1 + i % 3,
                             [i](unsigned x, unsigned y) -> unsigned char {
                               return static_cast<unsigned char>((x * 11 + y * 7 + i) % 255);
                             }));
  const std::string ras = dir.write("job.ras", RasterBytes(pages, true));
  const std::string options = "PageSize=w227h142 Darkness=10 PrintSpeed=40";
  const FilterRun plain = RunFilter(JobArgs(options), ras, LUMBREL_PPD);
  ASSERT_EQ(plain.status, 0);

  const std::string report = dir.file("valgrind");
  const std::vector<std::string> valgrind = {
      "valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
      "--show-leak-kinds=definite,indirect,possible",
      "--errors-for-leak-kinds=definite,indirect,possible", "--log-file=" + report};
  const FilterRun run =
      RunFilter(JobArgs(options), ras, LUMBREL_PPD, LogDir::Private, "", valgrind);
  ASSERT_NE(run.status, -1);  // valgrind exited normally
  const std::string findings = ReadFile(report);
  EXPECT_EQ(run.status, 0) << findings;
  EXPECT_EQ(findings, "");   // --quiet: valgrind says nothing unless it found something
  EXPECT_TRUE(run.out == plain.out);
  EXPECT_EQ(run.err, plain.err);
  if (CanPlaceLog()) {
    EXPECT_NE(run.log.find("Exit main"), std::string::npos);
  }
#endif
}

}  // namespace
