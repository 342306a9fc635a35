// The filter as CUPS runs it: arguments, raster on stdin or in a file, TSPL
// on stdout, status lines on stderr, the log in /var/log/cups.
#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const char kUsage[] = "ERROR: lumbrel job-id user title copies options [file]\n";

// The bitmap a printer should get for a page: one bit per pixel, rows padded
// to whole bytes, 0 for a dot (grey 160 or darker), 1 for blank.
std::string ExpectedBitmap(const GrayPage &p) {
  const size_t row_bytes = (p.width + 7) / 8;
  std::string bits(row_bytes * p.height, '\xFF');
  for (unsigned y = 0; y < p.height; ++y)
    for (unsigned x = 0; x < p.width; ++x)
      if (p.pixels[size_t(y) * p.width + x] <= 160)
        bits[y * row_bytes + x / 8] &= static_cast<char>(~(0x80 >> (x % 8)));
  return bits;
}

struct Settings {
  int width = 60, height = 40, speed = 4, density = 7, x = 0, y = 0;
};

// One complete label job for a page.
std::string Block(const Settings &s, const GrayPage &p) {
  char head[512];
  snprintf(head, sizeof head,
           "SIZE %dmm,%dmm\r\nGAP 0.120,0.000\r\nSPEED %d\r\nDENSITY %d\r\n"
           "DIRECTION 0,0\r\nREFERENCE 0,0\r\nOFFSET 0.000\r\nSHIFT 0\r\n"
           "SET PEEL OFF\r\nSET CUTTER OFF\r\nSET PARTIAL_CUTTER OFF\r\n"
           "SET TEAR ON\r\nCLS\r\nBITMAP %d,%d,%u,%u,1,",
           s.width, s.height, s.speed, s.density, s.x, s.y, (p.width + 7) / 8, p.height);
  return head + ExpectedBitmap(p) + "\r\nPRINT 1," + std::to_string(p.copies) + "\r\n";
}

unsigned char Black(unsigned, unsigned) { return 0; }
unsigned char White(unsigned, unsigned) { return 255; }

// Rows that differ from one another, so that no two compress together.
unsigned char Stripes(unsigned x, unsigned y) {
  return static_cast<unsigned char>((x * 7 + y * 13) % 3 == 0 ? 40 : 220);
}

TEST(Filter, WholeJobIsExactlyTheDocumentedBytes) {
  // 203 x 100 pixels, 50 x 30 mm, speed 4, density 8, 2 copies: the left 100
  // columns black, the last row all at the threshold grey.
  GrayPage page = MakePage(203, 100, 2, [](unsigned x, unsigned y) -> unsigned char {
    return y == 99 ? 160 : x < 100 ? 0 : 255;
  });
  std::string bitmap;
  for (int y = 0; y < 99; ++y)
    bitmap += std::string(12, '\x00') + "\x0F" + std::string(13, '\xFF');
  bitmap += std::string(25, '\x00') + "\x1F";
  const std::string expected =
      "SIZE 50mm,30mm\r\n"
      "GAP 0.120,0.000\r\n"
      "SPEED 4\r\n"
      "DENSITY 8\r\n"
      "DIRECTION 0,0\r\n"
      "REFERENCE 0,0\r\n"
      "OFFSET 0.000\r\n"
      "SHIFT 0\r\n"
      "SET PEEL OFF\r\n"
      "SET CUTTER OFF\r\n"
      "SET PARTIAL_CUTTER OFF\r\n"
      "SET TEAR ON\r\n"
      "CLS\r\n"
      "BITMAP 0,0,26,100,1," + bitmap + "\r\n"
      "PRINT 1,2\r\n";

  TempDir dir;
  for (bool compressed : {false, true}) {
    const std::string ras = dir.write("job.ras", RasterBytes({page}, compressed));
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(compressed ? "compressed" : "plain") +
                   (named ? ", file argument" : ", standard input"));
      FilterRun run = named ? RunFilter(JobArgs("PageSize=w142h85 Darkness=8", ras), "", nullptr)
                            : RunFilter(JobArgs("PageSize=w142h85 Darkness=8"), ras, nullptr);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "PAGE: 1 2\n");
      EXPECT_TRUE(run.out == expected) << "output differs from the documented job";
    }
  }
}

TEST(Filter, PagesBecomeBitmapsRowByRow) {
  struct Case {
    const char *what;
    GrayPage page;
  } cases[] = {
      {"threshold row", MakePage(8, 1, 1, [](unsigned x, unsigned) -> unsigned char {
         const unsigned char row[8] = {0, 255, 100, 200, 160, 161, 0, 0};
         return row[x];
       })},
      {"one column", MakePage(1, 4, 1, Black)},
      {"seven columns", MakePage(7, 3, 1, Black)},
      {"nine columns", MakePage(9, 3, 1, Black)},
      {"203 columns", MakePage(203, 3, 1, Black)},
      {"all white", MakePage(203, 5, 1, White)},
      {"stripes", MakePage(37, 20, 1, Stripes)},
      {"wide stripes", MakePage(1000, 300, 1, Stripes)},
      {"wide odd stripes", MakePage(1001, 300, 1, Stripes)},
  };
  TempDir dir;
  for (const Case &c : cases) {
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (compressed ? ", compressed" : ""));
      const std::string ras = dir.write("p.ras", RasterBytes({c.page}, compressed));
      FilterRun run = RunFilter(JobArgs(""), ras, nullptr);
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(run.out == Block(Settings(), c.page)) << run.out.substr(0, 300);
    }
  }
  // The documented byte for the threshold row, and blank ends of odd rows.
  EXPECT_NE(Block(Settings(), cases[0].page).find("BITMAP 0,0,1,1,1,\x54\r\n"), std::string::npos);
  EXPECT_NE(Block(Settings(), cases[4].page).find(std::string(25, '\0') + "\x1F"),
            std::string::npos);
  EXPECT_NE(Block(Settings(), cases[5].page).find(std::string(26 * 5, '\xFF')), std::string::npos);
}

TEST(Filter, EveryPageIsACompleteJobWithItsCopies) {
  GrayPage first = MakePage(64, 16, 3, Stripes);
  GrayPage second = MakePage(100, 8, 1, Black);
  TempDir dir;
  const std::string ras = dir.write("two.ras", RasterBytes({first, second}, true));
  FilterRun run = RunFilter(JobArgs("Darkness=5"), ras, nullptr);
  Settings s;
  s.density = 5;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 3\nPAGE: 2 1\n");
  EXPECT_TRUE(run.out == Block(s, first) + Block(s, second));
}

TEST(Filter, TruncatedPagePrintsTheRowsThatArrived) {
  // Large enough that the page is read in several runs of rows.
  const unsigned width = 1000, height = 600, arrived = 100;
  GrayPage page = MakePage(width, height, 1, Stripes);
  GrayPage seen = page;  // what should print: the rows that arrived, then white
  for (size_t i = size_t(arrived + 1) * width; i < seen.pixels.size(); ++i) seen.pixels[i] = 255;

  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    // The stream is cut a few bytes into row `arrived`: its prefix is as long
    // as a stream that holds only the rows before it.
    GrayPage head = page;
    head.height = arrived;
    head.pixels.resize(size_t(arrived) * width);
    const std::string full = RasterBytes({page}, compressed);
    const std::string cut = full.substr(0, RasterBytes({head}, compressed).size() + 3);
    ASSERT_LT(cut.size(), full.size());

    TempDir dir;
    FilterRun run = RunFilter(JobArgs(""), dir.write("cut.ras", cut), nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "PAGE: 1 1\n");
    const std::string expect = Block(Settings(), seen);
    ASSERT_EQ(run.out.size(), expect.size());
    // Row `arrived` may hold the few bytes that came of it; all else is exact.
    const size_t row_bytes = (width + 7) / 8, bitmap_at = expect.find("1,") + 2;
    const size_t partial = bitmap_at + arrived * row_bytes;
    EXPECT_TRUE(run.out.compare(0, partial, expect, 0, partial) == 0);
    EXPECT_TRUE(run.out.compare(partial + row_bytes, std::string::npos, expect,
                                partial + row_bytes, std::string::npos) == 0);
  }
}

TEST(Filter, StreamsThatEndOrBreakStopCleanly) {
  GrayPage page = MakePage(16, 4, 1, Stripes);
  const std::string one = RasterBytes({page}, false);
  cups_page_header2_t zero_height = GrayRasterHeader(16, 0, 1), zero_width = GrayRasterHeader(0, 4, 1);
  zero_width.cupsBytesPerLine = 0;
  struct {
    const char *what;
    std::string bytes;
    int pages;
  } cases[] = {
      {"sync word only", RawSync(), 0},
      {"header cut short", RawSync() + RawHeader(GrayRasterHeader(16, 4, 1)).substr(0, 100), 0},
      {"page then a header of height 0", one + RawHeader(zero_height), 1},
      {"page then a header of width 0", one + RawHeader(zero_width) + std::string(64, '\0'), 1},
      {"page then garbage", one + "garbage", 1},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FilterRun run = RunFilter(JobArgs(""), dir.write("s.ras", c.bytes), nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.pages ? "PAGE: 1 1\n" : "");
    EXPECT_TRUE(run.out == (c.pages ? Block(Settings(), page) : ""));
  }
}

TEST(Filter, InputWithoutRasterFailsTheJob) {
  const char kNotRaster[] = "ERROR: The input is not CUPS raster data\n";
  struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty input", ""},
      {"text", std::string(4000, 'x')},
      {"three bytes of a sync word", RawSync().substr(0, 3)},
      {"a PDF", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< >>\nendobj\n"},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("x.ras", c.bytes);
    for (bool named : {false, true}) {
      FilterRun run = named ? RunFilter(JobArgs("", path), "", nullptr)
                            : RunFilter(JobArgs(""), path, nullptr);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, kNotRaster);
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(Filter, PageLongerThanAnyLabelEndsTheJobWithAnError) {
  // Pages whose header declares more rows than the longest label: 2^24 x
  // 2^24 pixels (256 TiB, 0 in 32-bit arithmetic) and 832 x 40,000,000
  // (4 GB) in a file of a few kilobytes.  They are refused before any memory
  // is taken for them; pages before them print, none after them do.  The
  // longest label is the PPD's, or without one the printer's 999 mm.
  GrayPage page = MakePage(16, 4, 1, Stripes);
  const struct {
    unsigned width, height;
    const char *ppd;
    const char *error;
  } cases[] = {
      {1u << 24, 1u << 24, nullptr,
       "ERROR: Page 2 of 16777216x16777216 pixels is longer than the largest label the PPD "
       "allows (104.00 x 999.00 mm, 840 x 7993 dots)\n"},
      {832, 40000000, LUMBREL_PPD,
       "ERROR: Page 2 of 832x40000000 pixels is longer than the largest label the PPD allows "
       "(104.07 x 999.77 mm, 840 x 7999 dots)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.height);
    const std::string huge = RawHeader(GrayRasterHeader(c.width, c.height, 1)) + std::string(4096, '\0');
    TempDir dir;
    const std::string bytes = RasterBytes({page}, false) + huge + RasterBytes({page}, false);
    FilterRun run = RunFilter(JobArgs(""), dir.write("huge.ras", bytes), c.ppd);
    EXPECT_EQ(run.status, 1);
    // A sanitizer build notes a refused allocation on its own "==pid==" line.
    std::string err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("==", 0) != 0) err += line + "\n";
    EXPECT_EQ(err, std::string("PAGE: 1 1\n") + c.error);
    // The first page as it prints alone.
    FilterRun alone = RunFilter(JobArgs(""), dir.write("page.ras", RasterBytes({page}, false)), c.ppd);
    EXPECT_EQ(alone.status, 0);
    EXPECT_TRUE(run.out == alone.out);
  }
}

TEST(Filter, WrongArgumentCountGivesTheUsageLine) {
  for (size_t count : {0u, 1u, 4u, 7u, 8u}) {
    std::vector<std::string> args(count, "1");
    FilterRun run = RunFilter(args, "", nullptr);
    EXPECT_EQ(run.status, 1) << count + 1 << " arguments";
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
}

TEST(Filter, InputFileThatCannotBeOpenedFailsTheJob) {
  TempDir dir;
  const std::string locked = dir.write("locked.ras", RasterBytes({MakePage(8, 2, 1, Black)}, false));
  chmod(locked.c_str(), 0);
  const bool readable = access(locked.c_str(), R_OK) == 0;  // root reads it all the same
  struct {
    std::string path, reason;
  } cases[] = {
      {"/nonexistent/job.ras", "No such file or directory"},
      {locked, "Permission denied"},
  };
  for (const auto &c : cases) {
    if (c.path == locked && readable) continue;
    SCOPED_TRACE(c.path);
    FilterRun run = RunFilter(JobArgs("", c.path), "", nullptr);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ERROR: Unable to open raster file \"" + c.path + "\": " + c.reason + "\n");
  }
}

TEST(Filter, OptionsAndPpdReachTheCommands) {
  GrayPage page = MakePage(24, 2, 1, Black);
  TempDir dir;
  const std::string ras = dir.write("o.ras", RasterBytes({page}, false));
  struct {
    const char *options;
    const char *ppd;
    Settings s;
  } cases[] = {
      {"", nullptr, {}},
      {"PageSize=w283h425 Darkness=12 PrintSpeed=60 Horizontal=16 Vertical=24", nullptr,
       {100, 150, 6, 12, 16, 24}},
      {"PageSize=Custom.144x72", nullptr, {51, 25, 4, 7, 0, 0}},
      {"ColorModel=Gray job-uuid=urn:uuid:0 darkness=3", nullptr, {}},
      {"", LUMBREL_PPD, {100, 150, 4, 8, 0, 0}},
      {"PageSize=w142h85 PrintSpeed=20", LUMBREL_PPD, {50, 30, 2, 8, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    FilterRun run = RunFilter(JobArgs(c.options), ras, c.ppd);
    EXPECT_TRUE(run.out == Block(c.s, page)) << run.out.substr(0, 200);
  }
}

// Values that do not fit the filter's 16-bit settings, and sizes that are
// not positive, never reach the printer wrapped: the setting stays as it was
// and one WARNING: line names the option and its value.  Values that fit
// keep their arithmetic exactly.
TEST(Filter, NumbersThatDoNotFitAreRefusedNotWrapped) {
  GrayPage page = MakePage(24, 2, 1, Black);
  TempDir dir;
  const std::string ras = dir.write("w.ras", RasterBytes({page}, false));
  const std::string metres_ppd = PpdWith(dir, "*DefaultPageSize: Custom.283x425\n");
  struct {
    const char *options;
    const char *ppd;
    Settings s;
    const char *warning;  // nullptr: none
  } cases[] = {
      {"PageSize=Custom.100000x100mm", nullptr, {},
       "WARNING: PageSize=Custom.100000x100mm ignored: the size does not fit (at most 32767 mm)\n"},
      {"PageSize=Custom.-50x30mm", nullptr, {},
       "WARNING: PageSize=Custom.-50x30mm ignored: the size is not positive\n"},
      {"PageSize=Custom.0.5x30mm", nullptr, {},
       "WARNING: PageSize=Custom.0.5x30mm ignored: the size is not positive\n"},
      {"PageSize=Custom.32768x10mm", nullptr, {},
       "WARNING: PageSize=Custom.32768x10mm ignored: the size does not fit (at most 32767 mm)\n"},
      {"PageSize=Custom.100000x100", nullptr, {},
       "WARNING: PageSize=Custom.100000x100 ignored: the size does not fit (at most 32767 mm)\n"},
      {"Darkness=65543", nullptr, {},
       "WARNING: Darkness=65543 ignored: the number does not fit (-32768 to 32767)\n"},
      {"Darkness=-32769", nullptr, {},
       "WARNING: Darkness=-32769 ignored: the number does not fit (-32768 to 32767)\n"},
      {"PrintSpeed=655400", nullptr, {},
       "WARNING: PrintSpeed=655400 ignored: the number does not fit (-32768 to 32767)\n"},
      {"Horizontal=65546 Vertical=-65516", nullptr, {},
       "WARNING: Horizontal=65546 ignored: the number does not fit (-32768 to 32767)\n"
       "WARNING: Vertical=-65516 ignored: the number does not fit (-32768 to 32767)\n"},
      {"MediaTracking=65537", nullptr, {},
       "WARNING: MediaTracking=65537 ignored: the number does not fit (-32768 to 32767)\n"},
      // The PPD's unit-less size is in metres: 283 m does not fit.
      {"", metres_ppd.c_str(), {},
       "WARNING: DefaultPageSize=Custom.283x425 ignored: the size does not fit (at most 32767 mm)\n"},
      // Over the PPD's values a refused job option keeps the PPD's.  (CUPS
      // hands the filter its options sorted by name.)
      {"PageSize=Custom.-1x-1in Darkness=99999999999 PrintSpeed=-400000", LUMBREL_PPD,
       {100, 150, 4, 8, 0, 0},
       "WARNING: Darkness=99999999999 ignored: the number does not fit (-32768 to 32767)\n"
       "WARNING: PageSize=Custom.-1x-1in ignored: the size is not positive\n"
       "WARNING: PrintSpeed=-400000 ignored: the number does not fit (-32768 to 32767)\n"},
      // Values that fit, at the edges, keep today's arithmetic.
      {"PageSize=Custom.32767x1mm Darkness=32767 PrintSpeed=327679", nullptr, {32767, 1, 32767, 32767}, nullptr},
      {"Darkness=-32768 PrintSpeed=-327689 Horizontal=32767 Vertical=-32768", nullptr,
       {60, 40, -32768, -32768, 32767, -32768}, nullptr},
      {"PageSize=Custom.92000x92000", nullptr, {32509, 32508}, nullptr},
      {"PageSize=Custom.-50x30", nullptr, {11, 11}, nullptr},
      {"PageSize=Custom.100x150", nullptr, {35, 53}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    FilterRun run = RunFilter(JobArgs(c.options), ras, c.ppd);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == Block(c.s, page)) << run.out.substr(0, 200);
    EXPECT_EQ(run.err, std::string(c.warning ? c.warning : "") + "PAGE: 1 1\n");
  }
}

// A value shown in a warning cannot start a status line of its own.
TEST(Filter, WarningShowsControlCharactersAsQuestionMarks) {
  GrayPage page = MakePage(24, 2, 1, Black);
  TempDir dir;
  const std::string ras = dir.write("w.ras", RasterBytes({page}, false));
  FilterRun run = RunFilter(JobArgs("Darkness='70000\nERROR: forged'"), ras, nullptr);
  EXPECT_EQ(run.err,
            "WARNING: Darkness=70000?ERROR: forged ignored: the number does not fit "
            "(-32768 to 32767)\nPAGE: 1 1\n");
}

// The label job with one whole line replaced; the line must occur once.
std::string WithLine(std::string job, const std::string &from, const std::string &to) {
  const std::string line = "\n" + from + "\r\n";
  const size_t at = job.find(line);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(job.find(line, at + 1), std::string::npos) << from;
  if (at != std::string::npos) job.replace(at + 1, from.size(), to);
  return job;
}

TEST(Filter, LabelSettingsChangeOnlyTheirOwnLines) {
  using Lines = std::vector<std::pair<const char *, const char *>>;
  const Lines peel = {{"SET PEEL OFF", "SET PEEL ON"}, {"SET TEAR ON", "SET TEAR OFF"}};
  const Lines cut = {{"SET CUTTER OFF", "SET CUTTER 1"}, {"SET TEAR ON", "SET TEAR OFF"}};
  const Lines cut_end = {{"SET CUTTER OFF", "SET CUTTER BATCH"}, {"SET TEAR ON", "SET TEAR OFF"}};
  struct {
    const char *options;
    Lines lines;  // default line, then what it becomes
  } cases[] = {
      {"", {}},
      {"LabelMode=Tear Direction=0 GapHeight=0.120 StopOffset=0.000 MediaTracking=0", {}},
      {"MediaTracking=1", {{"GAP 0.120,0.000", "BLINE 0.120,0.000"}}},
      {"MediaTracking=2", {{"GAP 0.120,0.000", "GAP 0,0"}}},
      {"MediaTracking=3", {}},
      {"LabelMode=Peel", peel},
      {"LabelMode=Cut", cut},
      {"LabelMode=CutEnd", cut_end},
      {"LabelMode=cut", {}},
      {"Direction=1", {{"DIRECTION 0,0", "DIRECTION 1,0"}}},
      {"Direction=2", {}},
      {"GapHeight=0.080", {{"GAP 0.120,0.000", "GAP 0.080,0.000"}}},
      {"GapHeight=0.2", {{"GAP 0.120,0.000", "GAP 0.200,0.000"}}},
      {"GapHeight=-0.080", {}},
      {"StopOffset=0.040", {{"OFFSET 0.000", "OFFSET 0.040"}}},
      {"StopOffset=0.200", {{"OFFSET 0.000", "OFFSET 0.200"}}},
      {"StopOffset=-0.040", {}},
      // The gap height is the black mark's height too; a continuous medium
      // has no gap whatever its height.
      {"MediaTracking=1 GapHeight=0.160", {{"GAP 0.120,0.000", "BLINE 0.160,0.000"}}},
      {"MediaTracking=2 GapHeight=0.200", {{"GAP 0.120,0.000", "GAP 0,0"}}},
      {"MediaTracking=0 GapHeight=0.080 LabelMode=Peel StopOffset=0.120",
       {{"GAP 0.120,0.000", "GAP 0.080,0.000"}, peel[0], peel[1], {"OFFSET 0.000", "OFFSET 0.120"}}},
      {"LabelMode=Cut Direction=1 GapHeight=0.080 StopOffset=0.080 MediaTracking=1",
       {{"GAP 0.120,0.000", "BLINE 0.080,0.000"}, {"DIRECTION 0,0", "DIRECTION 1,0"},
        {"OFFSET 0.000", "OFFSET 0.080"}, cut[0], cut[1]}},
      {"LabelMode=CutEnd MediaTracking=2 Direction=1",
       {{"GAP 0.120,0.000", "GAP 0,0"}, {"DIRECTION 0,0", "DIRECTION 1,0"}, cut_end[0],
        cut_end[1]}},
  };
  // Jobs on the queue's PPD (a 100 x 150 mm label at density 8), whose
  // defaults for these settings are the built-in ones.
  const GrayPage first = MakePage(40, 6, 2, Stripes), second = MakePage(9, 3, 1, Black);
  TempDir dir;
  const std::string ras = dir.write("l.ras", RasterBytes({first, second}, false));
  Settings queue;
  queue.width = 100, queue.height = 150, queue.density = 8;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    std::string expect;
    for (const GrayPage *p : {&first, &second}) {
      std::string block = Block(queue, *p);
      for (const auto &l : c.lines) block = WithLine(block, l.first, l.second);
      expect += block;
    }
    const FilterRun run = RunFilter(JobArgs(c.options), ras, LUMBREL_PPD);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == expect) << run.out.substr(0, 300);
  }
}

TEST(FilterLog, RecordsEachJobAfresh) {
  if (!CanPlaceLog()) GTEST_SKIP() << "needs root to give the filter a /var/log of its own";
  TempDir dir;
  const std::string ras = dir.write("l.ras", RasterBytes({MakePage(8, 2, 1, Black)}, false));
  // A log left by an earlier job is replaced, not appended to.
  const std::string varlog = dir.file("varlog");
  mkdir(varlog.c_str(), 0755);
  mkdir((varlog + "/cups").c_str(), 0755);
  dir.write("varlog/cups/mz730_TSCs.log", "an earlier job\r\n");
  FilterRun run = RunFilter(JobArgs("Darkness=3"), ras, LUMBREL_PPD, LogDir::Private, varlog);
  EXPECT_EQ(run.log.find("an earlier job"), std::string::npos);
  const char *lines[] = {
      " Enter main\r\n",
      " argv[0]:lumbrel-test-queue\r\n",
      " argv[1]:42\r\n",
      " argv[5]:Darkness=3\r\n",
      " Begin main\r\n",
      " PPD=" LUMBREL_PPD "\r\n",
      " module_number:0\r\n",
      " ppdfile DefaultPageSize:w283h425\r\n",
      " ppdfile PageSize:100x150\r\n",
      " cups_file is not null\r\n",
      " Gray2Bytes: Enter function\r\n\r\n",
      " Gray2Bytes: Exit function11\r\n\r\n",
      " Exit main\r\n",
  };
  size_t at = 0;
  for (const char *line : lines) {
    const size_t found = run.log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.log;
    at = found;
  }
  EXPECT_EQ(run.log.size(), at + strlen(lines[12]));
}

TEST(FilterLog, LogThatCannotBeOpenedChangesNothingElse) {
  if (!CanPlaceLog()) GTEST_SKIP() << "needs root to take /var/log/cups away from the filter";
  TempDir dir;
  const std::string ras =
      dir.write("n.ras", RasterBytes({MakePage(50, 10, 2, Stripes), MakePage(9, 3, 1, Black)}, true));
  const std::vector<std::vector<std::string>> jobs = {
      JobArgs("PageSize=w57h29 PrintSpeed=30"), JobArgs("", ras), {"1", "2"}};
  for (const auto &args : jobs) {
    FilterRun logged = RunFilter(args, ras, LUMBREL_PPD, LogDir::Private);
    FilterRun unlogged = RunFilter(args, ras, LUMBREL_PPD, LogDir::Missing);
    EXPECT_FALSE(logged.log.empty());
    EXPECT_TRUE(unlogged.log.empty());
    EXPECT_EQ(unlogged.status, logged.status);
    EXPECT_EQ(unlogged.err, logged.err);
    EXPECT_TRUE(unlogged.out == logged.out);
  }
}

}  // namespace

namespace {

// How the filter gets its input and gives its output.
enum class Feed { File, Pipes, NonBlockingPipes };

const char *FeedName(Feed f) {
  return f == Feed::File ? "from a file" : f == Feed::Pipes ? "through pipes" : "through non-blocking pipes";
}

FilterRun RunFed(Feed feed, const std::string &bytes, const TempDir &dir) {
  if (feed == Feed::File) return RunFilter(JobArgs(""), dir.write("in.ras", bytes), nullptr);
  return RunFilterThroughPipes(JobArgs(""), bytes, nullptr, feed == Feed::NonBlockingPipes);
}

TEST(Filter, StreamCutLateInAPageKeepsEveryRowThatArrived) {
  // Pages tall enough to be read in several runs of rows, cut in a later run
  // (after earlier runs have left dark rows in the filter's buffers): on a
  // row boundary, and a few bytes into a row.
  for (unsigned width : {1000u, 1001u}) {
    const unsigned height = 900;
    const GrayPage page = MakePage(width, height, 1, Stripes);
    for (bool compressed : {false, true}) {
      const std::string full = RasterBytes({page}, compressed);
      for (unsigned arrived : {300u, 524u, 899u}) {
        for (size_t extra : {0u, 3u}) {
          GrayPage head = page;
          head.height = arrived;
          head.pixels.resize(size_t(arrived) * width);
          const std::string cut = full.substr(0, RasterBytes({head}, compressed).size() + extra);
          // What should print: the rows that arrived, the bytes that came of
          // the next row, then white.
          GrayPage seen = page;
          for (size_t i = size_t(arrived) * width + extra; i < seen.pixels.size(); ++i) seen.pixels[i] = 255;
          const std::string expect = Block(Settings(), seen);
          const size_t row_bytes = (width + 7) / 8, bitmap_at = expect.find("1,") + 2;
          const size_t partial = bitmap_at + arrived * row_bytes;
          for (Feed feed : {Feed::File, Feed::Pipes}) {
            SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(arrived) + " rows + " +
                         std::to_string(extra) + (compressed ? ", compressed, " : ", plain, ") +
                         FeedName(feed));
            TempDir dir;
            const FilterRun run = RunFed(feed, cut, dir);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "PAGE: 1 1\n");
            ASSERT_EQ(run.out.size(), expect.size());
            if (!compressed) {
              EXPECT_TRUE(run.out == expect);
              continue;
            }
            // A compressed stream's partly arrived row is libcups's business;
            // every other row is exact.
            EXPECT_TRUE(run.out.compare(0, partial, expect, 0, partial) == 0);
            EXPECT_TRUE(run.out.compare(partial + row_bytes, std::string::npos, expect,
                                        partial + row_bytes, std::string::npos) == 0);
          }
        }
      }
    }
  }
}

TEST(Filter, NeedsNoCxxRuntime) {
  // The filter starts once per job; a C++ runtime loaded beside libcups would
  // add to every job's start-up and memory.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build links the runtimes the sanitizers need";
#else
  FILE *p = popen("readelf -d '" LUMBREL_FILTER "' 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  pclose(p);
  ASSERT_NE(text.find("[libcups.so"), std::string::npos) << text;
  EXPECT_EQ(text.find("[libstdc++"), std::string::npos) << text;
#endif
}

TEST(Filter, PagesOfChangingSizeInOneJob) {
  // The filter keeps its buffers from page to page: a page after a larger one
  // or a smaller one must come out whole and alone, also when the filter's
  // pipes are non-blocking and it finds its input empty or its output full.
  const std::vector<GrayPage> pages = {MakePage(1001, 300, 2, Stripes), MakePage(9, 3, 1, Black),
                                       MakePage(2000, 500, 1, Stripes), MakePage(203, 40, 3, White)};
  std::string expect;
  for (const GrayPage &p : pages) expect += Block(Settings(), p);
  for (bool compressed : {false, true}) {
    const std::string bytes = RasterBytes(pages, compressed);
    for (Feed feed : {Feed::File, Feed::Pipes, Feed::NonBlockingPipes}) {
      SCOPED_TRACE(std::string(compressed ? "compressed, " : "plain, ") + FeedName(feed));
      TempDir dir;
      const FilterRun run = RunFed(feed, bytes, dir);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "PAGE: 1 2\nPAGE: 2 1\nPAGE: 3 1\nPAGE: 4 3\n");
      EXPECT_TRUE(run.out == expect);
    }
  }
}

}  // namespace
