// How the label settings of a job are settled: built-in defaults, the queue's
// PPD, the job's options; and the diagnostic log they are written to.
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lumbrel.h"
#include "test_support.h"

// Compares field by field, so padding bytes play no part. A field added to LabelDoc must be added
// to both lists here, or the tests would pass whatever it held.
static bool operator==(const LabelDoc &a, const LabelDoc &b) {
  return std::tie(a.pageWidth, a.pageHeight, a.speed, a.darkness, a.mediaTracking,
                  a.horizontal, a.vertical, a.labelMode, a.direction, a.gapHeight,
                  a.stopOffset, a.dither, a.transfer) ==
         std::tie(b.pageWidth, b.pageHeight, b.speed, b.darkness, b.mediaTracking,
                  b.horizontal, b.vertical, b.labelMode, b.direction, b.gapHeight,
                  b.stopOffset, b.dither, b.transfer);
}

// googletest finds this by argument-dependent lookup, so it stands outside the unnamed namespace
// below. Without it a failed comparison would show the struct as raw bytes.
void PrintTo(const LabelDoc &d, std::ostream *os) {
  *os << d.pageWidth << "x" << d.pageHeight << "mm speed " << d.speed << " darkness "
      << d.darkness << " tracking " << d.mediaTracking << " at " << d.horizontal << ","
      << d.vertical << " mode " << d.labelMode << " direction " << d.direction << " gap "
      << d.gapHeight << " offset " << d.stopOffset << " dither " << d.dither << " transfer "
      << d.transfer;
}

namespace {

// Settings as {width, height, speed, darkness, mediaTracking, horizontal,
// vertical}, the label's own settings at their defaults.
LabelDoc Doc(int w, int h, int speed = 4, int darkness = 7, int tracking = 0, int hz = 0,
             int vt = 0) {
  // The values are positional, so their order must follow the fields of LabelDoc. The casts are
  // needed because braces refuse to narrow an int variable to int16_t. The 120 is a gap of 0.120
  // inch.
  return LabelDoc{int16_t(w), int16_t(h), int16_t(speed), int16_t(darkness),
                  int16_t(tracking), int16_t(hz), int16_t(vt), kModeTear, 0, 120, 0, kDitherNone, kTransferFull};
}

// The default settings with the label's own settings {labelMode, direction,
// gapHeight, stopOffset} (lengths in thousandths of an inch) and mediaTracking.
LabelDoc Label(int mode, int direction = 0, int gap = 120, int offset = 0, int tracking = 0) {
  // Starts from the built-in size, speed and darkness, so a test expecting Label(...) also checks
  // that the option under test left those alone.
  LabelDoc d = Doc(60, 40, 4, 7, tracking);
  d.labelMode = int16_t(mode);
  d.direction = int16_t(direction);
  d.gapHeight = int16_t(gap);
  d.stopOffset = int16_t(offset);
  return d;
}

// Captures what the settings code logs, with the real log file replaced by a
// temporary one for the duration.
class LogCapture {
 public:
  // pLogFile is a single global, so two captures must not overlap. A test that needs the text of
  // one run alone makes a fresh capture for it.
  LogCapture() { pLogFile = tmpfile(); }
  ~LogCapture() { CloseLog(); }
  std::string text() {
    // A stream that was written to needs a flush or a seek before it is read. Reading goes on to
    // the end of the file, so lines logged later follow those already there, and another call
    // returns the whole log again.
    fflush(pLogFile);
    rewind(pLogFile);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pLogFile)) > 0) s.append(buf, n);
    return s;
  }
};

// The queue's PPD: a model number, then defaults.
std::string ModelPpd(const TempDir &dir, const std::string &defaults) {
  // PpdWith uses the same file name each time, so a second PPD in the same folder replaces the
  // first. The lines in defaults carry their own newlines.
  return PpdWith(dir, "*cupsModelNumber: 7\n" + defaults);
}

// The options may repeat a name, and their order matters, since the first of a name is the one
// that counts.
struct JobCase {
  Options options;
  LabelDoc expected;
};

TEST(JobOptions, SettleOverBuiltInDefaults) {
  // Cut to 16 bits, 70000 would be 4464 and -40000 would be 25536, so the expected 7 and 0 show a
  // refusal. 65543 would wrap to 7, the default itself; what that case shows is that the later 5
  // is not applied. Speeds of 9 and -15 give 0 and -1, which shows the division cutting toward
  // zero.
  const JobCase cases[] = {
      {{}, Doc(60, 40, 4, 7, 0, 0, 0)},
      // Table sizes; an unknown or differently-cased name leaves the size.
      {{{"PageSize", "w283h425"}}, Doc(100, 150)},
      {{{"PageSize", "w142h144"}}, Doc(50, 50)},
      {{{"PageSize", "w57h29"}}, Doc(20, 10)},
      {{{"PageSize", "w295h417"}}, Doc(104, 147)},
      {{{"PageSize", "w1h1"}}, Doc(60, 40)},
      {{{"PageSize", "W283H425"}}, Doc(60, 40)},
      // Custom sizes without a unit are points / 2.83: width rounded,
      // height truncated, both at least 11 mm.
      {{{"PageSize", "Custom.100x150"}}, Doc(35, 53)},
      {{{"PageSize", "Custom.100x150furlong"}}, Doc(35, 53)},
      {{{"PageSize", "Custom.100x150 mm"}}, Doc(35, 53)},
      // A unit right after the numbers is converted to millimetres and
      // truncated, with no floor.
      {{{"PageSize", "Custom.50x30mm"}}, Doc(50, 30)},
      {{{"PageSize", "Custom.100x150mm"}}, Doc(100, 150)},
      {{{"PageSize", "Custom.50.9x30.9mm"}}, Doc(50, 30)},
      {{{"PageSize", "Custom.5x5mm"}}, Doc(5, 5)},
      {{{"PageSize", "Custom.4x6in"}}, Doc(101, 152)},
      {{{"PageSize", "Custom.4x6IN"}}, Doc(101, 152)},
      {{{"PageSize", "Custom.10x5cm"}}, Doc(100, 50)},
      {{{"PageSize", "Custom.283x425pt"}}, Doc(99, 149)},
      {{{"PageSize", "Custom.0.5x0.25ft"}}, Doc(152, 76)},
      {{{"PageSize", "Custom.0.05x0.03m"}}, Doc(50, 30)},
      {{{"PageSize", "Custom.35.5x35.5"}}, Doc(13, 12)},
      {{{"PageSize", "Custom.20x20"}}, Doc(11, 11)},
      {{{"PageSize", "Custom.34x34"}}, Doc(12, 12)},
      {{{"PageSize", "Custom.144x72"}}, Doc(51, 25)},
      {{{"PageSize", "Custom.abc"}}, Doc(11, 11)},
      // A height of inf does not fit: the size stays as it was.
      {{{"PageSize", "Custom.nanxinf"}}, Doc(60, 40)},
      // Speed is the value / 10 toward zero; numbers are leading integers.
      {{{"PrintSpeed", "45"}}, Doc(60, 40, 4)},
      {{{"PrintSpeed", "-15"}}, Doc(60, 40, -1)},
      {{{"PrintSpeed", "9"}}, Doc(60, 40, 0)},
      {{{"PrintSpeed", "fast"}}, Doc(60, 40, 0)},
      {{{"Darkness", "12"}}, Doc(60, 40, 4, 12)},
      {{{"Darkness", "12abc"}}, Doc(60, 40, 4, 12)},
      {{{"Darkness", "dark"}}, Doc(60, 40, 4, 0)},
      {{{"Darkness", ""}}, Doc(60, 40, 4, 0)},
      {{{"MediaTracking", "2"}}, Doc(60, 40, 4, 7, 2)},
      {{{"Horizontal", "10"}, {"Vertical", "20"}}, Doc(60, 40, 4, 7, 0, 10, 20)},
      // Fields are 16 bits wide; a value outside that range leaves the
      // setting as it was (never wrapped; see SixteenBitSettings).
      {{{"Darkness", "70000"}}, Doc(60, 40, 4, 7)},
      {{{"Horizontal", "-40000"}}, Doc(60, 40, 4, 7, 0, 0)},
      {{{"Vertical", "99999999999999999999"}}, Doc(60, 40, 4, 7, 0, 0, 0)},
      // A refused value still counts as the one given, as an unknown keyword
      // does: the later option of the name is not applied.
      {{{"Darkness", "65543"}, {"Darkness", "5"}}, Doc(60, 40, 4, 7)},
      {{{"PageSize", "Custom.-50x30mm"}, {"PageSize", "w283h425"}}, Doc(60, 40)},
      // Names are case-sensitive; other options are ignored.
      {{{"darkness", "3"}, {"PRINTSPEED", "60"}, {"pagesize", "w57h29"}}, Doc(60, 40)},
      {{{"ColorModel", "Gray"}, {"job-uuid", "urn:uuid:1"}}, Doc(60, 40)},
  };
  LogCapture log;
  for (const JobCase &c : cases) {
    // EXPECT_EQ carries on after a failure, so the message has to name the options of the case
    // that failed.
    std::string label;
    for (const auto &o : c.options) label += o.first + "=" + o.second + " ";
    EXPECT_EQ(Settle(c.options, nullptr), c.expected) << label;
  }
}

// Except in the last case, the two values and the default all give different settings, so a result
// taken from the second value, or from neither, would show up.
TEST(JobOptions, FirstOfEachNameWins) {
  struct {
    const char *name, *first, *second;
    LabelDoc expected;
  } cases[] = {
      {"Darkness", "12", "3", Doc(60, 40, 4, 12)},
      {"PrintSpeed", "60", "20", Doc(60, 40, 6)},
      {"Horizontal", "8", "16", Doc(60, 40, 4, 7, 0, 8)},
      {"Vertical", "8", "16", Doc(60, 40, 4, 7, 0, 0, 8)},
      {"MediaTracking", "1", "2", Doc(60, 40, 4, 7, 1)},
      {"PageSize", "w57h29", "w283h425", Doc(20, 10)},
      // An unknown first size still counts as the one given.
      {"PageSize", "w1h1", "w283h425", Doc(60, 40)},
  };
  LogCapture log;
  for (const auto &c : cases) {
    EXPECT_EQ(Settle({{c.name, c.first}, {c.name, c.second}}, nullptr), c.expected) << c.name;
  }
}

// Lengths are given in inches and kept in thousandths, so "0.080" becomes 80 and "0.2000" becomes
// 200. Unlike Darkness, where "12abc" reads as 12, a length with trailing text is refused: "0.1in"
// leaves the gap at 120. A gap of 1.000 is still taken, while 1.5 and negative values are not.
TEST(JobOptions, LabelModeDirectionGapAndOffset) {
  const JobCase cases[] = {
      {{{"LabelMode", "Tear"}}, Label(kModeTear)},
      {{{"LabelMode", "Peel"}}, Label(kModePeel)},
      {{{"LabelMode", "Cut"}}, Label(kModeCut)},
      {{{"LabelMode", "CutEnd"}}, Label(kModeCutEnd)},
      {{{"Direction", "1"}}, Label(kModeTear, 1)},
      {{{"Direction", "0"}}, Label(kModeTear, 0)},
      {{{"GapHeight", "0.080"}}, Label(kModeTear, 0, 80)},
      {{{"GapHeight", "0.2"}}, Label(kModeTear, 0, 200)},
      {{{"GapHeight", "0"}}, Label(kModeTear, 0, 0)},
      {{{"GapHeight", "1.000"}}, Label(kModeTear, 0, 1000)},
      {{{"StopOffset", "0.040"}}, Label(kModeTear, 0, 120, 40)},
      {{{"StopOffset", "0.2000"}}, Label(kModeTear, 0, 120, 200)},
      // Keywords are case-sensitive; a value that is not one of the
      // setting's leaves it as it was, and still counts as the one given.
      {{{"LabelMode", "cut"}}, Label(kModeTear)},
      {{{"LabelMode", ""}}, Label(kModeTear)},
      {{{"LabelMode", "Cutter"}, {"LabelMode", "Cut"}}, Label(kModeTear)},
      {{{"Direction", "2"}}, Label(kModeTear)},
      {{{"Direction", "-1"}}, Label(kModeTear)},
      {{{"GapHeight", "-0.040"}}, Label(kModeTear)},
      {{{"GapHeight", "1.5"}}, Label(kModeTear)},
      {{{"GapHeight", "0.1in"}}, Label(kModeTear)},
      {{{"GapHeight", "wide"}}, Label(kModeTear)},
      {{{"GapHeight", "nan"}}, Label(kModeTear)},
      {{{"StopOffset", "-0.040"}}, Label(kModeTear)},
      {{{"labelmode", "Cut"}, {"gapheight", "0.080"}}, Label(kModeTear)},
      // Each option sets only its own field.
      {{{"LabelMode", "Cut"}, {"Direction", "1"}, {"GapHeight", "0.080"}, {"StopOffset", "0.120"},
        {"MediaTracking", "1"}},
       Label(kModeCut, 1, 80, 120, 1)},
      {{{"LabelMode", "Peel"}, {"LabelMode", "Cut"}, {"GapHeight", "0.160"}, {"GapHeight", "0.2"}},
       Label(kModePeel, 0, 160)},
  };
  LogCapture log;
  for (const JobCase &c : cases) {
    std::string label;
    for (const auto &o : c.options) label += o.first + "=" + o.second + " ";
    // With no PPD, a refused value must leave the built-in setting; the PPD's setting in that
    // place is tested in JobOptionsOverrideThePpd.
    EXPECT_EQ(Settle(c.options, nullptr), c.expected) << label;
  }
}

// defaults is PPD text appended to a minimal header, so an empty string is a valid PPD that sets
// none of the label settings.
struct PpdCase {
  const char *defaults;
  LabelDoc expected;
};

TEST(PpdDefaults, OverrideBuiltInDefaults) {
  const PpdCase cases[] = {
      {"", Doc(60, 40)},
      {"*DefaultPageSize: w57h29\n", Doc(20, 10)},
      {"*DefaultPageSize: w1h1\n", Doc(60, 40)},
      // Custom sizes name their unit; the first unit found counts, metres
      // when there is none, and no floor applies.
      {"*DefaultPageSize: Custom.100x50mm\n", Doc(100, 50)},
      {"*DefaultPageSize: Custom.4x6in\n", Doc(101, 152)},
      {"*DefaultPageSize: Custom.283x425pt\n", Doc(99, 149)},
      {"*DefaultPageSize: Custom.10x5cm\n", Doc(100, 50)},
      {"*DefaultPageSize: Custom.0.1x0.05m\n", Doc(100, 50)},
      {"*DefaultPageSize: Custom.0.5x0.25ft\n", Doc(152, 76)},
      {"*DefaultPageSize: Custom.0.01x0.005\n", Doc(10, 5)},
      {"*DefaultPageSize: Custom.5x5mm\n", Doc(5, 5)},
      {"*DefaultPrintSpeed: 30\n", Doc(60, 40, 3)},
      {"*DefaultPrintSpeed: -25\n", Doc(60, 40, -2)},
      {"*DefaultDarkness: 12\n", Doc(60, 40, 4, 12)},
      {"*DefaultDarkness: high\n", Doc(60, 40, 4, 0)},
      {"*DefaultMediaTracking: 1\n", Doc(60, 40, 4, 7, 1)},
      {"*DefaultHorizontal: 24\n*DefaultVertical: 16\n", Doc(60, 40, 4, 7, 0, 24, 16)},
      {"*DefaultLabelMode: Peel\n", Label(kModePeel)},
      {"*DefaultLabelMode: CutEnd\n*DefaultDirection: 1\n", Label(kModeCutEnd, 1)},
      {"*DefaultGapHeight: 0.200\n*DefaultStopOffset: 0.080\n", Label(kModeTear, 0, 200, 80)},
      {"*DefaultMediaTracking: 2\n*DefaultGapHeight: 0.160\n", Label(kModeTear, 0, 160, 0, 2)},
      {"*DefaultLabelMode: Guillotine\n*DefaultDirection: 3\n*DefaultGapHeight: 9\n",
       Label(kModeTear)},
  };
  LogCapture log;
  for (const PpdCase &c : cases) {
    // Each case gets its own folder. The path string is a temporary, but it lives until the end of
    // the full expression, so the pointer is good for the whole of Settle.
    TempDir dir;
    EXPECT_EQ(Settle({}, ModelPpd(dir, c.defaults).c_str()), c.expected) << c.defaults;
  }
}

TEST(PpdDefaults, JobOptionsOverrideThePpd) {
  TempDir dir;
  const std::string ppd = ModelPpd(dir,
                                  "*DefaultPageSize: w57h29\n*DefaultDarkness: 12\n"
                                  "*DefaultPrintSpeed: 60\n*DefaultVertical: 16\n");
  LogCapture log;
  // The size and darkness come from the job, while speed 6 (from 60) and vertical 16 remain from
  // the PPD.
  EXPECT_EQ(Settle({{"PageSize", "w283h425"}, {"Darkness", "3"}}, ppd.c_str()),
            Doc(100, 150, 6, 3, 0, 0, 16));
  // An unknown size falls back to the PPD's 20 x 10, not to the built-in 60 x 40.
  EXPECT_EQ(Settle({{"PageSize", "w1h1"}}, ppd.c_str()), Doc(20, 10, 6, 12, 0, 0, 16));
  // 144 / 2.83 is 50.88, which rounds to 51.
  EXPECT_EQ(Settle({{"PageSize", "Custom.144x72"}}, ppd.c_str()).pageWidth, 51);

  // A second folder is needed because ModelPpd would overwrite the first PPD in the same one.
  TempDir label_dir;
  const std::string label_ppd = ModelPpd(
      label_dir, "*DefaultLabelMode: Peel\n*DefaultDirection: 1\n*DefaultGapHeight: 0.200\n"
                 "*DefaultStopOffset: 0.080\n");
  EXPECT_EQ(Settle({{"LabelMode", "Cut"}, {"GapHeight", "0.080"}}, label_ppd.c_str()),
            Label(kModeCut, 1, 80, 80));
  // Zero is a value like any other here: it replaces the PPD's direction 1 and offset 80 instead
  // of counting as not given.
  EXPECT_EQ(Settle({{"Direction", "0"}, {"StopOffset", "0.000"}}, label_ppd.c_str()),
            Label(kModePeel, 0, 200, 0));
  EXPECT_EQ(Settle({{"LabelMode", "Sideways"}}, label_ppd.c_str()), Label(kModePeel, 1, 200, 80));
}

// Covers a PPD that is unset, one that does not exist and one that cannot be parsed. All three
// must log the same complaint, skip the summary of PPD settings and still apply the job's darkness
// of 9.
TEST(PpdDefaults, MissingOrBrokenPpdKeepsDefaultsAndJobOptions) {
  TempDir dir;
  const std::string not_ppd = dir.write("not.ppd", "this is not a PPD\n");
  const char *paths[] = {nullptr, "/nonexistent/queue.ppd", not_ppd.c_str()};
  for (const char *path : paths) {
    // Made anew for each path, so that the searches below see only the lines of this run.
    LogCapture log;
    EXPECT_EQ(Settle({{"Darkness", "9"}}, path), Doc(60, 40, 4, 9)) << (path ? path : "unset");
    const std::string text = log.text();
    EXPECT_NE(text.find("can't param ppdfile\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ppdfile PageSize:"), std::string::npos) << text;
  }
}

// The order of the lines shows the order of the work: the PPD is read and summed up first, then
// the job's options are applied over it. The sizes are logged before and after conversion, so
// 4x6in appears as 101.600000 x 152.400000 and later as 101x152, and the job's 100x150 as
// 35.335689 x 53.003534 and then 35 x 53.
TEST(PpdDefaults, SettlingIsLoggedStepByStep) {
  TempDir dir;
  const std::string ppd = ModelPpd(dir, "*DefaultPageSize: Custom.4x6in\n*DefaultPrintSpeed: 30\n");
  LogCapture log;
  Settle({{"PrintSpeed", "45"}, {"MediaTracking", "2"}, {"PageSize", "Custom.100x150"}},
         ppd.c_str());
  const std::string text = log.text();
  const char *lines[] = {
      "PPD=",
      "module_number:7",
      "ppdfile DefaultPageSize:Custom.4x6in",
      "(src:wxh)|4.000000|6.000000|",
      "(in:wxh)|101.600000|152.400000|",
      "ppdfile DefaultPrintSpeed:30",
      "ppdfile PageSize:101x152",
      "ppdfile Speed:3",
      "ppdfile Darkness:7",
      "ppdfile MediaTracking:0",
      "doc->speed = 4",
      "doc->mediaTracking = 2",
      "996_PageSize=PageSize",
      "997_page_size=Custom.100x150",
      "(wxh)|100.000000|150.000000|",
      "(wxh)|35.335689|53.003534|",
      "(wxh)|35|53|",
  };
  // Each search starts where the previous line was found, so the lines must come in this order,
  // but others may stand between them.
  size_t at = 0;
  for (const char *line : lines) {
    const size_t found = text.find(std::string(line), at);
    // A fatal check, because going on with npos as the starting point would make the remaining
    // searches fail too.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = found;
  }
}

TEST(Log, LinesCarryATimeStampAndEndInCrLf) {
  LogCapture log;
  // The result is the length of the formatted message alone, 13 here, without the time stamp or
  // the line end that WriteLog adds.
  EXPECT_EQ(WriteLog("argv[%d]:%s", 3, "title"), int(strlen("argv[3]:title")));
  // A line end inside the message is counted, giving 26 + 2 = 28, and WriteLog still adds its own,
  // so the text ends in two of them.
  EXPECT_EQ(WriteLog("Gray2Bytes: Enter function\r\n"), 28);
  const std::string text = log.text();
  // regex_match has to cover the whole text, so any additional output would fail the test as well.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                "argv\\[3\\]:title\r\n"
                                                "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                "Gray2Bytes: Enter function\r\n\r\n")))
      << text;
}

TEST(Log, ClosedLogWritesNothing) {
  // Brings the log to a known closed state, whatever ran before this test.
  CloseLog();
  // A dropped line returns -1, not a length, and the last check shows that the attempt did not
  // open the log again.
  EXPECT_EQ(WriteLog("Enter main"), -1);
  CloseLog();  // closing twice is harmless
  EXPECT_EQ(pLogFile, nullptr);
}

// The queue's PPD offers exactly the sizes of the filter's table, each with
// all four entries, and its defaults are ones the filter understands.
TEST(QueuePpd, OffersTheTableSizesAndSensibleDefaults) {
  ppd_file_t *ppd = ppdOpenFile(LUMBREL_PPD);
  ASSERT_NE(ppd, nullptr);
  std::set<std::string> table;
  // This loop shows that every table size is in the PPD; the loop over ppd->sizes further down
  // shows the reverse.
  for (const PageSizeEntry &e : g_page_list) {
    table.insert(e.name);
    ppd_size_t *size = ppdPageSize(ppd, e.name);
    ASSERT_NE(size, nullptr) << e.name;
    int wpt = 0, hpt = 0;
    // The names carry the size in points, so w283h425 must be 283 wide and 425 long in the PPD. If
    // the name did not parse, the comparisons below would mean nothing.
    ASSERT_EQ(sscanf(e.name, "w%dh%d", &wpt, &hpt), 2);
    EXPECT_EQ(size->width, float(wpt)) << e.name;
    EXPECT_EQ(size->length, float(hpt)) << e.name;
    // PPD coordinates start at the bottom left corner, so left at 0 and top at the full length
    // mean that there is no margin on those sides.
    EXPECT_EQ(size->left, 0.0f) << e.name;
    EXPECT_EQ(size->top, float(hpt)) << e.name;
    EXPECT_NE(ppdFindChoice(ppdFindOption(ppd, "PageRegion"), e.name), nullptr) << e.name;
  }
  // Custom is let through because it stands for the variable size, which has no row in the table.
  for (int i = 0; i < ppd->num_sizes; ++i) {
    EXPECT_TRUE(table.count(ppd->sizes[i].name) || !strcmp(ppd->sizes[i].name, "Custom"))
        << ppd->sizes[i].name;
  }
  // The set drops repeated names, so equal counts prove that no name occurs twice in the table.
  EXPECT_EQ(table.size(), kPageListSize);
  ppdClose(ppd);

  LogCapture log;
  // 100 x 150 and darkness 8 differ from the built-in 60 x 40 and 7, so this passes only if the
  // PPD's defaults are really read.
  EXPECT_EQ(Settle({}, LUMBREL_PPD), Doc(100, 150, 4, 8, 0, 0, 0));
}

// Every choice the queue's PPD offers for the label's settings is a value
// the filter reads, and each gives its own setting.
TEST(QueuePpd, OffersExactlyTheLabelChoicesTheFilterReads) {
  struct Choice {
    const char *option, *choice;
    LabelDoc expected;
  };
  // This list is used twice: as the set of choices the PPD must offer, and as the settings each
  // choice must lead to.
  const Choice choices[] = {
      {"MediaTracking", "0", Label(kModeTear, 0, 120, 0, kTrackGap)},
      {"MediaTracking", "1", Label(kModeTear, 0, 120, 0, kTrackBlackMark)},
      {"MediaTracking", "2", Label(kModeTear, 0, 120, 0, kTrackContinuous)},
      {"LabelMode", "Tear", Label(kModeTear)},
      {"LabelMode", "Peel", Label(kModePeel)},
      {"LabelMode", "Cut", Label(kModeCut)},
      {"LabelMode", "CutEnd", Label(kModeCutEnd)},
      {"Direction", "0", Label(kModeTear, 0)},
      {"Direction", "1", Label(kModeTear, 1)},
      {"GapHeight", "0.080", Label(kModeTear, 0, 80)},
      {"GapHeight", "0.120", Label(kModeTear, 0, 120)},
      {"GapHeight", "0.160", Label(kModeTear, 0, 160)},
      {"GapHeight", "0.200", Label(kModeTear, 0, 200)},
      {"StopOffset", "0.000", Label(kModeTear, 0, 120, 0)},
      {"StopOffset", "0.040", Label(kModeTear, 0, 120, 40)},
      {"StopOffset", "0.080", Label(kModeTear, 0, 120, 80)},
      {"StopOffset", "0.120", Label(kModeTear, 0, 120, 120)},
      {"StopOffset", "0.160", Label(kModeTear, 0, 120, 160)},
      {"StopOffset", "0.200", Label(kModeTear, 0, 120, 200)},
  };
  ppd_file_t *ppd = ppdOpenFile(LUMBREL_PPD);
  ASSERT_NE(ppd, nullptr);
  // Comparing whole maps catches both a choice the PPD offers but the list lacks and one it no
  // longer offers. Options that the list does not name are not compared.
  std::map<std::string, std::set<std::string>> offered, read;
  for (const Choice &c : choices) read[c.option].insert(c.choice);
  for (const auto &o : read) {
    ppd_option_t *option = ppdFindOption(ppd, o.first.c_str());
    ASSERT_NE(option, nullptr) << o.first;
    for (int i = 0; i < option->num_choices; ++i) offered[o.first].insert(option->choices[i].choice);
  }
  // The choices were copied into strings, so the PPD can be closed before the comparison.
  ppdClose(ppd);
  EXPECT_EQ(offered, read);

  LogCapture log;
  for (const Choice &c : choices)
    EXPECT_EQ(Settle({{c.option, c.choice}}, nullptr), c.expected) << c.option << "=" << c.choice;
}

}  // namespace
