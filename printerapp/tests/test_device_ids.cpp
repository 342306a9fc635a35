// The device ID table, the auto-add callback and the first start's plan.
// No USB printer can be attached on the machines these tests run on: the
// callback is given the device IDs that PAPPL's USB listing passes it (the
// printer's IEEE 1284 ID as the printer sends it, keys in any case, with
// the long key names some printers use), and the plan of the first start the
// devices such a listing reports.
#include "device_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace lumbrelapp {
namespace {

TEST(DeviceIDs, AutoAddCallbackChoosesTheDriverOrNone) {
  const struct {
    const char *id;
    const char *driver;  // nullptr: no driver fits
  } kCases[] = {
      {"MFG:Maker;CMD:TSPL;MDL:Label 4;CLS:PRINTER;", "tspl_203dpi"},
      {"MANUFACTURER:Maker;COMMAND SET:TSPL2;MODEL:LP 2;", "tspl_203dpi"},
      {"mfg:Maker;cmd: EPL , tspl ;mdl:LP;", "tspl_203dpi"},
      {"MFG:Maker;CMD:XPP,XL;MDL:Label;", "tspl_203dpi"},
      // Both command sets of the pair are needed.
      {"MFG:Maker;CMD:XPP;MDL:Label;", nullptr},
      // The model name wins over the command set: it tells the resolution.
      {"MFG:Maker;CMD:TSPL;MDL:TE310;", "tspl_300dpi"},
      {"MFG:Maker;CMD:;MDL:TTP-345;", "tspl_300dpi"},
      {"MFG:Maker;CMD:;MDL:tdp-247;", "tspl_203dpi"},
      {"MFG:Maker;MDL:Label Printer 300 DPI;", "tspl_300dpi"},
      {"MFG:Maker;MDL:XP-365B;CMD:;", "tspl_203dpi"},
      // An empty CMD matches nothing by itself; nor does a foreign one, or
      // a model name that only holds a known prefix further in.
      {"MFG:Maker;CMD:;MDL:Label;", nullptr},
      {"MFG:Maker;CMD:;", nullptr},
      {"MFG:Other;CMD:PCL,PJL,POSTSCRIPT;MDL:Office Laser;", nullptr},
      {"MFG:Other;CMD:ESC/POS;MDL:Receipt TE310;", nullptr},
      {"CMD:TSPLX;", nullptr},
      {"", nullptr},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.id);
    const char *driver = AutoAddDriver("info", "usb://Maker/Label?serial=1", c.id, nullptr);
    if (c.driver)
      EXPECT_STREQ(driver, c.driver);
    else
      EXPECT_EQ(driver, nullptr);
  }
  EXPECT_EQ(AutoAddDriver(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(DeviceIDs, TheMatchNamesItsRule) {
  EXPECT_EQ(MatchDeviceID("MFG:Maker;CMD:TSPL2;").rule, "rule: command set TSPL2");
  EXPECT_EQ(MatchDeviceID("CMD:TSPL;MDL:TA320;").rule, "rule: model name starts with TA3");
  EXPECT_TRUE(MatchDeviceID("CMD:;").rule.empty());
}

TEST(DeviceIDs, FirstStartAddsEachMatchingPrinterNamedAfterItsModel) {
  const std::vector<FoundDevice> found = {
      {"Maker TE210", "usb://Maker/TE210?serial=A1", "MFG:Maker;MDL:TE210;CMD:TSPL;"},
      {"Other Laser", "usb://Other/Laser?serial=9", "MFG:Other;MDL:Laser;CMD:PCL;"},
      {"Maker TE210", "usb://Maker/TE210?serial=A2", "MFG:Maker;MDL:TE210;CMD:TSPL;"},
      {"Maker TE310", "usb://Maker/TE310?serial=B1", "MFG:Maker;MDL:TE310;CMD:;"},
      {"Unnamed", "usb://Maker/X?serial=C", "MFG:Maker;CMD:TSPL;"},
  };
  const std::vector<PlannedPrinter> plan = PlanAutoAdd(found, {"te210 2"});
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].name, "TE210");
  EXPECT_EQ(plan[0].driver, "tspl_203dpi");
  EXPECT_EQ(plan[0].uri, "usb://Maker/TE210?serial=A1");
  EXPECT_EQ(plan[0].id, "MFG:Maker;MDL:TE210;CMD:TSPL;");
  // "TE210 2" is taken already (names are compared without case).
  EXPECT_EQ(plan[1].name, "TE210 3");
  EXPECT_EQ(plan[1].uri, "usb://Maker/TE210?serial=A2");
  EXPECT_EQ(plan[2].name, "TE310");
  EXPECT_EQ(plan[2].driver, "tspl_300dpi");
  // No model in the device ID: the device's description.
  EXPECT_EQ(plan[3].name, "Unnamed");
  EXPECT_TRUE(PlanAutoAdd({}, {}).empty());
}

}  // namespace
}  // namespace lumbrelapp
