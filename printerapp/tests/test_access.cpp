// The state file's values kept to their lines, and the folder file: printers
// may write in.
#include "access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using lumbrelapp::FileDeviceAllowed;
using lumbrelapp::OneLineValues;
using lumbrelapp::SetFileFolder;

TEST(OneLineValues, ControlCharactersInQuotedValuesBecomeQuestionMarks) {
  const struct {
    const char *in, *out;
  } kCases[] = {
      // A job name that would end its printer and start another (PAPPL
      // escapes its quotes, not its line ends).
      {"<Printer id=\"1\" name=\"lab\">\nJob id=\"2\" name=\"y\n</Printer>\n<Printer id=\\\"7\\\" name=\\\"x\\\">\" "
       "username=\"u\"\n</Printer>\n",
       "<Printer id=\"1\" name=\"lab\">\nJob id=\"2\" name=\"y?</Printer>?<Printer id=\\\"7\\\" name=\\\"x\\\">\" "
       "username=\"u\"\n</Printer>\n"},
      // Escaped quotes and backslashes stay; a tab, a CR and DEL become '?'.
      {"Job name=\"a\\\"b\\\\\" username=\"t\tu\r\x7f\"\n", "Job name=\"a\\\"b\\\\\" username=\"t?u??\"\n"},
      // Printer names, device IDs, contacts and media names likewise.
      {"<Printer did=\"MFG:A;\nMDL:B;\" name=\"n\">\n", "<Printer did=\"MFG:A;?MDL:B;\" name=\"n\">\n"},
      {"Contact name=\"a\nb\"\n", "Contact name=\"a?b\"\n"},
      {"media-col-default name=\"x\ny\" width=\"1\"\n", "media-col-default name=\"x?y\" width=\"1\"\n"},
      // Lines of plain values are left as they are, quotes or not.
      {"Location a=\"b\nNextJobId 3\n", "Location a=\"b\nNextJobId 3\n"},
  };
  for (const auto &c : kCases) EXPECT_EQ(OneLineValues(c.in), c.out) << c.in;
}

// The folder and its neighbours, in a fresh temporary folder.
class FileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/access-test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    top_ = name;
    ASSERT_EQ(mkdir((top_ + "/out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top_ + "/other").c_str(), 0700), 0);
    ASSERT_EQ(symlink((top_ + "/other").c_str(), (top_ + "/out/link").c_str()), 0);
    ASSERT_EQ(mkdir((top_ + "/out-side").c_str(), 0700), 0);
  }
  void TearDown() override {
    SetFileFolder("");
    ASSERT_EQ(system(("rm -rf '" + top_ + "'").c_str()), 0);
  }
  bool allowed(const std::string &path) {
    std::string why;
    return FileDeviceAllowed(("file://" + path).c_str(), &why);
  }
  std::string top_;
};

TEST_F(FileFolder, OnlyBelowTheFolder) {
  SetFileFolder(top_ + "/out");
  EXPECT_TRUE(allowed(top_ + "/out"));
  EXPECT_TRUE(allowed(top_ + "/out/label.prn"));
  EXPECT_TRUE(allowed(top_ + "/out/label.prn?x=1"));
  EXPECT_FALSE(allowed(top_ + "/other/label.prn"));
  EXPECT_FALSE(allowed(top_ + "/out-side/label.prn"));
  EXPECT_FALSE(allowed(top_ + "/out/../other/label.prn"));
  EXPECT_FALSE(allowed(top_ + "/out/link/label.prn"));
  EXPECT_FALSE(allowed(top_ + "/out/link"));
  EXPECT_FALSE(allowed("/etc/passwd"));
  EXPECT_FALSE(allowed(top_ + "/out/missing/label.prn"));
  std::string why;
  EXPECT_TRUE(FileDeviceAllowed("socket://127.0.0.1:9100", &why));
}

TEST_F(FileFolder, NoFolderNoFilePrinters) {
  std::string why;
  EXPECT_FALSE(FileDeviceAllowed(("file://" + top_ + "/out").c_str(), &why));
  EXPECT_NE(why.find("not allowed"), std::string::npos) << why;
}

}  // namespace
