// System detection, the OS choice preselection, package kinds and the
// language rule.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quorrel/driver_installer.h"
#include "quorrel/language.h"
#include "quorrel/memory_machine.h"

namespace quorrel {
namespace {

// A row pairs a Windows version with the text and the choice index expected for it. Index 0 is
// both the choice of "Windows 2000" and the result for names without a choice of their own, so a 0
// in the last column does not show that the version was recognised.
struct VersionCase {
  std::uint32_t major, minor;
  const char* osName;
  int preselectedChoice;
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure output,
// so a failing row reads "6.1 Windows 7" instead of a byte dump.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.major << "." << c.minor << " " << c.osName;
}

class VersionDetection : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionDetection, NamesTheVersionAndPreselectsItsChoice) {
  const VersionCase& c = GetParam();
  MemoryMachine machine;
  machine.SetVersion(c.major, c.minor);
  CDriverInstaller installer(machine);

  const char* arch = "";
  const char* os = "";
  // The fatal form ends the test here on failure, because the two checks below mean nothing unless
  // DetectSystem has replaced the initial pointers.
  ASSERT_TRUE(installer.DetectSystem(arch, os));
  EXPECT_STREQ(c.osName, os);
  // The pointer from DetectSystem is passed on, not c.osName: preselection compares addresses, and
  // an equal literal from the table of cases need not match.
  EXPECT_EQ(c.preselectedChoice, installer.PreselectOsChoice(os));
}

// The rows include neighbours of the known versions. 5.3 and 11.0 fall through to "Unknow",
// whereas 6.4 still counts as "Windows 8.1". Windows 8 and 8.1 share choice 5, and 10.0 is named
// but preselects 0.
INSTANTIATE_TEST_SUITE_P(
    AllRows, VersionDetection,
    ::testing::Values(VersionCase{5, 0, "Windows 2000", 0},
                      VersionCase{5, 1, "Windows XP", 1},
                      VersionCase{5, 2, "Windows 2003", 2},
                      VersionCase{5, 3, "Unknow", 0},
                      VersionCase{6, 0, "Windows Vista", 3},
                      VersionCase{6, 1, "Windows 7", 4},
                      VersionCase{6, 2, "Windows 8", 5},
                      VersionCase{6, 3, "Windows 8.1", 5},
                      VersionCase{6, 4, "Windows 8.1", 5},
                      VersionCase{10, 0, "Windows 10", 0},
                      VersionCase{10, 1, "Windows 10.1", 0},
                      VersionCase{11, 0, "Unknow", 0},
                      VersionCase{4, 0, "Unknow", 0}));

// Two different texts stand for an unidentified processor: the code kArchUnknown gives "Unknown
// architecture", while codes without an entry, here 5 and 12, give plain "Unknown".
TEST(Detection, NamesTheNativeArchitecture) {
  const struct {
    std::uint16_t architecture;
    const char* name;
  } cases[] = {{kArchIntel, "x86"},
               {kArchIa64, "Intel Itanium-based"},
               {kArchAmd64, "x64"},
               {kArchUnknown, "Unknown architecture"},
               {5, "Unknown"},    // ARM
               {12, "Unknown"}};  // ARM64
  for (const auto& c : cases) {
    MemoryMachine machine;
    machine.SetNativeArchitecture(c.architecture);
    CDriverInstaller installer(machine);
    const char* arch = "";
    const char* os = "";
    ASSERT_TRUE(installer.DetectSystem(arch, os));
    EXPECT_STREQ(c.name, arch) << c.architecture;
  }
}

// A caller may preset both names and keep them when detection fails. The architecture is set to a
// known one, so writing it before the version query had succeeded would show up here.
TEST(Detection, FailedVersionQueryLeavesBothOutputsUntouched) {
  MemoryMachine machine;
  machine.SetNativeArchitecture(kArchAmd64);
  machine.SetVersionQueryFails(true);
  CDriverInstaller installer(machine);
  const char* const archBefore = "preset-arch";
  const char* const osBefore = "preset-os";
  const char* arch = archBefore;
  const char* os = osBefore;
  EXPECT_FALSE(installer.DetectSystem(arch, os));
  // EXPECT_EQ on two char pointers compares addresses, which is stricter than EXPECT_STREQ: even
  // rewriting an output with equal text would fail.
  EXPECT_EQ(archBefore, arch);
  EXPECT_EQ(osBefore, os);
}

TEST(Detection, DetectedNamesAreTheTableTextsAndPreselectionGoesByIdentity) {
  MemoryMachine machine;
  machine.SetVersion(6, 1);
  CDriverInstaller installer(machine);
  const char* arch = "";
  const char* os = "";
  ASSERT_TRUE(installer.DetectSystem(arch, os));
  // Table index and choice index coincide for this version: 6.1 yields the pointer m_osNames[4],
  // and the preselection returns 4.
  EXPECT_EQ(installer.m_osNames[4], os);
  EXPECT_EQ(4, installer.PreselectOsChoice(os));

  // The same characters in other storage are not a detected name.
  const std::string copy = os;
  EXPECT_EQ(0, installer.PreselectOsChoice(copy.c_str()));
  EXPECT_EQ(0, installer.PreselectOsChoice(""));
}

// The three arrays run parallel to the installer's tables, so position i describes one model
// throughout. A colour pair such as RIZ-58 and RIZ-58C has the same DLL and differs in its GPD.
TEST(Catalogue, ModelsShareThePlugInAndDifferInTheGpd) {
  MemoryMachine machine;
  CDriverInstaller installer(machine);
  const char* models[] = {"RIZ-58", "RIZ-58C", "REV-80", "REV-80C",
                          "DUV-90", "VUR-76",  "VUR-76C"};
  const char* plugIns[] = {"P58.DLL", "P58.DLL", "P80.DLL", "P80.DLL",
                           "P90.DLL", "P76.DLL", "P76.DLL"};
  const char* gpds[] = {"P58.GPD", "P58C.GPD", "P80.GPD", "P80C.GPD",
                        "P90.GPD", "P76.GPD",  "P76C.GPD"};
  // Seven models, no more and no fewer.
  static_assert(kModelCount == static_cast<int>(sizeof models / sizeof *models), "seven models");
  for (int i = 0; i < kModelCount; ++i) {
    EXPECT_STREQ(models[i], installer.m_modelNames[i]);
    EXPECT_STREQ(plugIns[i], installer.m_dllNames[i]);
    EXPECT_STREQ(gpds[i], installer.m_gpdNames[i]);
  }
}

// The kind depends on P58.DLL and P80.DLL in "Windows NT x86". Each row switches the two
// independently, so the four combinations are covered.
TEST(PackageKind, FollowsThePlugInsOfThe32BitFolderOnly) {
  const struct {
    bool p58, p80;
    PackageKind kind;
    // One digit per model in catalogue order, 1 for shown. The fifth digit, DUV-90, is 0 in every
    // row, even when both plug-ins are present.
    const char* shown;  // RIZ-58 RIZ-58C REV-80 REV-80C DUV-90 VUR-76 VUR-76C
  } cases[] = {
      {true, true, kPackageBoth, "1111011"},
      {true, false, kPackage58Only, "1100011"},
      {false, true, kPackage80Only, "0011000"},
      {false, false, kPackageNone, "0000000"},
  };
  for (const auto& c : cases) {
    MemoryMachine machine;
    machine.SetNativeArchitecture(kArchAmd64);
    // The 64-bit folder does not count, even on 64-bit Windows.
    machine.AddPackageFiles("Windows x64", {"P58.DLL", "P80.DLL"});
    // The two calls add to the same folder, so the row with both flags ends up with both plug-ins
    // side by side.
    if (c.p58) machine.AddPackageFiles("Windows NT x86", {"P58.DLL"});
    if (c.p80) machine.AddPackageFiles("Windows NT x86", {"P80.DLL"});
    const PackageKind kind = SettlePackageKind(machine);
    EXPECT_EQ(c.kind, kind) << c.p58 << c.p80;
    std::string shown;
    for (bool visible : ModelsShown(kind)) shown += visible ? '1' : '0';
    EXPECT_EQ(c.shown, shown) << c.p58 << c.p80;
  }
  // The numeric values are pinned as well as the names, so renumbering the enumeration fails here.
  EXPECT_EQ(587690, kPackage58Only);
  EXPECT_EQ(1, kPackageNone);
}

// The package folder is looked up from the current directory. The file under C:\Setup is therefore
// ignored while D:\Drivers is current, and the kind changes once the same relative path exists
// there.
TEST(PackageKind, LooksRelativeToTheCurrentDirectory) {
  MemoryMachine machine;
  machine.SetCurrentDirectory("D:\\Drivers");
  machine.AddFile("C:\\Setup\\Windows NT x86\\P58.DLL");
  EXPECT_EQ(kPackageNone, SettlePackageKind(machine));
  machine.AddFile("D:\\Drivers\\Windows NT x86\\P58.DLL");
  EXPECT_EQ(kPackage58Only, SettlePackageKind(machine));
}

TEST(Language, OnlySimplifiedChineseOfThePrcGetsChinese) {
  EXPECT_TRUE(IsChineseUi(0x0804));
  // The first three identifiers share the primary language of 0x0804 (the low ten bits are 4 in
  // each), so a test of the primary language alone would wrongly accept them.
  for (LangId other : {0x0404, 0x0C04, 0x1004, 0x0409, 0x0407, 0x0000}) {
    EXPECT_FALSE(IsChineseUi(other)) << other;
  }
  EXPECT_STREQ("zh", ByLanguage(0x0804, "zh", "en"));
  EXPECT_STREQ("en", ByLanguage(0x0404, "zh", "en"));
}

}  // namespace
}  // namespace quorrel
