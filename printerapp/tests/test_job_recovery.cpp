// The corrections a start makes to the state file after a hard stop, from
// the printers' label marks and the files in the spool folder.
#include "job_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using lumbrelapp::LabelMark;

class JobRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/lumbrel-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    lumbrelapp::SetRecoveryFolder(folder_);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + folder_ + "'").c_str()), 0); }

  std::string Put(const std::string &name, const std::string &text = "x") {
    std::ofstream(folder_ + "/" + name) << text;
    return folder_ + "/" + name;
  }
  std::string Get(const std::string &name) {
    std::ifstream in(folder_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Each job line's options, by "printer/job".
  std::map<std::string, std::map<std::string, std::string>> Jobs(const std::string &state) {
    std::map<std::string, std::map<std::string, std::string>> jobs;
    std::istringstream in(state);
    std::string line, printer;
    while (std::getline(in, line)) {
      if (line.rfind("<Printer ", 0) == 0) printer = line.substr(line.find(" id=\"") + 5, 1);
      if (line.rfind("Job ", 0) != 0) continue;
      cups_option_t *options = nullptr;
      const int n = cupsParseOptions(line.c_str() + 4, 0, &options);
      std::map<std::string, std::string> values;
      for (int i = 0; i < n; ++i) values[options[i].name] = options[i].value;
      cupsFreeOptions(n, options);
      jobs[printer + "/" + values["id"]] = values;
    }
    return jobs;
  }

  std::string folder_;
};

TEST_F(JobRecovery, JobsLeftBehindByAHardStopAreSetRight) {
  // Printer 1 was sending a label of job 2; printer 2's job 7 had ended
  // well; printer 3 has no mark.
  ASSERT_TRUE(lumbrelapp::WriteLabelMark(1, LabelMark{2, 120015, true}));
  ASSERT_TRUE(lumbrelapp::WriteLabelMark(2, LabelMark{7, 4000, false}));
  struct Case {
    const char *key;  // printer/job
    int state;        // in the file
    bool document, attributes;
    int want_state;
    const char *want_reasons;  // "" = none
  } cases[] = {
      {"1/1", 9, false, false, 9, "512"},  // completed: left alone
      {"1/2", 5, true, true, 8, "1"},      // its label was cut off: aborted
      {"1/3", 3, true, true, 3, ""},       // waiting: left alone
      {"2/7", 5, false, true, 9, "512"},   // ended well after the last save
      {"2/8", 5, true, true, 3, ""},       // nothing of it went out: again
      {"2/9", 3, false, true, 8, "1"},     // its document never all came
      {"2/10", 3, true, false, 8, "1"},    // its attributes are gone
      {"2/11", 4, true, true, 4, ""},      // held: left alone
      {"3/5", 6, true, true, 3, ""},       // stopped, nothing went out
  };
  std::string state = "DNSSDName lab\nNextPrinterID 4\n";
  std::string printer;
  for (const Case &c : cases) {
    const std::string p(c.key, 1), job(c.key + 2);
    if (p != printer) {
      if (!printer.empty()) state += "</Printer>\n";
      state += "<Printer did=\"\" driver=\"tspl_203dpi\" id=\"" + p + "\" name=\"q" + p +
               "\" uri=\"file:///tmp\">\nNextJobId 20\n";
      printer = p;
    }
    char prefix[32];
    snprintf(prefix, sizeof prefix, "p%05dj%09d-", atoi(p.c_str()), atoi(job.c_str()));
    std::string line = "Job created=\"100\"";
    if (c.document) line += " filename=\"" + Put(std::string(prefix) + "doc.png") + "\"";
    if (c.attributes) Put(std::string(prefix) + "doc.ipp");
    line += " format=\"image/png\" id=\"" + job + "\" name=\"doc\" processing=\"200\" state=\"" +
            std::to_string(c.state) + "\"";
    if (c.state == 9) line += " state_reasons=\"512\"";
    state += line + " username=\"u\"\n";
  }
  state += "</Printer>\n";
  Put("state", state);

  std::string error;
  ASSERT_TRUE(lumbrelapp::ReviseJobStates(folder_ + "/state", &error)) << error;
  const std::string revised = Get("state");
  auto jobs = Jobs(revised);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    auto &job = jobs[c.key];
    EXPECT_EQ(job["state"], std::to_string(c.want_state));
    EXPECT_EQ(job["state_reasons"], c.want_reasons);
    EXPECT_EQ(job["name"], "doc");
    if (c.want_state != c.state && c.want_state >= 7) {
      EXPECT_FALSE(job["completed"].empty());
    }
    if (c.want_state == 3) {
      EXPECT_EQ(job.count("processing"), c.state == 3 ? 1u : 0u);
    }
  }
  // Everything but the job lines is as it was, and a second start changes
  // nothing more.
  EXPECT_NE(revised.find("DNSSDName lab\nNextPrinterID 4\n<Printer did=\"\""), std::string::npos);
  ASSERT_TRUE(lumbrelapp::ReviseJobStates(folder_ + "/state", &error)) << error;
  EXPECT_EQ(Get("state"), revised);
}

TEST_F(JobRecovery, NamesWithQuotesAndBackslashesSurvive) {
  const std::string document = Put("p00001j000000004-a_b_c.png");
  Put("p00001j000000004-a_b_c.ipp");
  Put("state", "<Printer id=\"1\" name=\"q\">\nJob filename=\"" + document +
                   "\" id=\"4\" name=\"a \\\"b\\\" \\\\c\" state=\"5\" username=\"u\"\n</Printer>\n");
  std::string error;
  ASSERT_TRUE(lumbrelapp::ReviseJobStates(folder_ + "/state", &error)) << error;
  auto job = Jobs(Get("state"))["1/4"];
  EXPECT_EQ(job["name"], "a \"b\" \\c");
  EXPECT_EQ(job["state"], "3");
}

TEST_F(JobRecovery, AStateFileThatCannotBeReadIsSaidSo) {
  std::string error;
  EXPECT_TRUE(lumbrelapp::ReviseJobStates(folder_ + "/none", &error));  // a first start
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(mkdir((folder_ + "/state").c_str(), 0700), 0);
  EXPECT_FALSE(lumbrelapp::ReviseJobStates(folder_ + "/state", &error));
  EXPECT_NE(error.find("/state: "), std::string::npos) << error;
}

TEST_F(JobRecovery, MarksReadBackAndRefuseGarbage) {
  ASSERT_TRUE(lumbrelapp::WriteLabelMark(3, LabelMark{12, 5000000000ull, true}));
  LabelMark mark;
  ASSERT_TRUE(lumbrelapp::ReadLabelMark(3, &mark));
  EXPECT_EQ(mark.job, 12);
  EXPECT_EQ(mark.bytes, 5000000000ull);
  EXPECT_TRUE(mark.open);
  EXPECT_FALSE(lumbrelapp::ReadLabelMark(4, &mark));
  EXPECT_EQ(lumbrelapp::ReadLabelMarkState(4, &mark), lumbrelapp::LabelMarkRead::kNone);
  Put("printer-4.label-mark", "job x");
  EXPECT_FALSE(lumbrelapp::ReadLabelMark(4, &mark));
  Put("printer-4.label-mark", "job 5 bytes 1000000000000 open 1\n");
  EXPECT_EQ(lumbrelapp::ReadLabelMarkState(4, &mark), lumbrelapp::LabelMarkRead::kDamaged);
}

// The mark is rewritten in place, and a write cut off at any byte leaves
// the mark written before it.
TEST_F(JobRecovery, MarksAreRewrittenInPlaceAndSurviveATornWrite) {
  const std::string path = folder_ + "/printer-5.label-mark";
  ASSERT_TRUE(lumbrelapp::WriteLabelMark(5, LabelMark{1, 100, false}));
  struct stat first;
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  for (int job = 2; job <= 9; ++job) {
    ASSERT_TRUE(lumbrelapp::WriteLabelMark(5, LabelMark{job, size_t(job) * 1000, job % 2 == 0}));
    struct stat now;
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino) << "a new file for job " << job;
    LabelMark mark;
    ASSERT_TRUE(lumbrelapp::ReadLabelMark(5, &mark));
    EXPECT_EQ(mark.job, job);
    EXPECT_EQ(mark.bytes, size_t(job) * 1000);
    EXPECT_EQ(mark.open, job % 2 == 0);
  }
  // The file as it was after job 9's mark; job 10's mark then written, and
  // cut off after each of its bytes in turn.
  const std::string before = Get("printer-5.label-mark");
  ASSERT_TRUE(lumbrelapp::WriteLabelMark(5, LabelMark{10, 42, true}));
  const std::string after = Get("printer-5.label-mark");
  ASSERT_EQ(before.size(), after.size());
  size_t first_change = 0, last_change = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (last_change == 0) first_change = i;
    last_change = i + 1;
  }
  ASSERT_GT(last_change, first_change);
  for (size_t cut = first_change; cut < last_change; ++cut) {
    std::string torn = after.substr(0, cut) + before.substr(cut);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << torn;
    LabelMark mark;
    ASSERT_TRUE(lumbrelapp::ReadLabelMark(5, &mark)) << "cut after byte " << cut;
    EXPECT_EQ(mark.job, 9) << "cut after byte " << cut;
    EXPECT_EQ(mark.bytes, 9000u);
    EXPECT_FALSE(mark.open);
  }
}

}  // namespace
