// The in-memory machine behaves like Windows where the engine depends on it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quorrel/memory_machine.h"

namespace quorrel {
namespace {

// The refusals build on one another: the driver must be registered before the printer steps can
// reach the port, driver and name checks one at a time.
TEST(MemoryMachine, SpoolerRefusesWhatWindowsRefuses) {
  MemoryMachine m;
  const std::string dir = MemoryMachine::DriverDirectory("Windows NT x86");
  for (const char* f : {"UNIDRV.DLL", "P58.GPD", "UNIDRVUI.DLL"}) {
    m.AddFile(dir + "\\" + f);
  }
  DriverInfo3 driver;
  driver.cVersion = 3;
  driver.pName = "RIZ-58";
  driver.pEnvironment = "Windows NT x86";
  driver.pDriverPath = "UNIDRV.DLL";
  driver.pDataFile = "P58.GPD";
  driver.pConfigFile = "UNIDRVUI.DLL";
  driver.pHelpFile = "UNIDRV.HLP";  // not staged
  // The files a driver names must already be in the driver directory. The missing help file gives
  // error 2, file not found, and a null help file skips that check.
  EXPECT_FALSE(m.AddPrinterDriverA(3, driver));
  EXPECT_EQ(2u, m.GetLastError());
  driver.pHelpFile = nullptr;
  EXPECT_TRUE(m.AddPrinterDriverA(3, driver));

  PrinterInfo2 printer;
  printer.pPrinterName = "RIZ-58";
  printer.pDriverName = "RIZ-58";
  printer.pPortName = "USB001";
  // The driver is valid at this point, so 1796 can come from the port alone. Next the port is
  // corrected and the driver name broken, which isolates 1797.
  EXPECT_EQ(0u, m.AddPrinterA(2, printer));
  EXPECT_EQ(1796u, m.GetLastError());
  printer.pPortName = "LPT1:";
  printer.pDriverName = "Unknown";
  EXPECT_EQ(0u, m.AddPrinterA(2, printer));
  EXPECT_EQ(1797u, m.GetLastError());
  printer.pDriverName = "RIZ-58";
  const Handle h = m.AddPrinterA(2, printer);
  ASSERT_NE(0u, h);
  EXPECT_TRUE(m.ClosePrinter(h));
  // A name differing just in letter case counts as taken. The installer's own case-blind search
  // for a free name relies on this.
  printer.pPrinterName = "riz-58";
  EXPECT_EQ(0u, m.AddPrinterA(2, printer));
  EXPECT_EQ(1802u, m.GetLastError());
  EXPECT_FALSE(m.ClosePrinter(0));

  // A printer needs a driver of the machine's own environment.
  DriverRecord x64;
  x64.name = "Other";
  x64.environment = "Windows x64";
  m.AddDriver(x64);
  printer.pPrinterName = "Other printer";
  printer.pDriverName = "Other";
  EXPECT_EQ(0u, m.AddPrinterA(2, printer));
  EXPECT_EQ(1797u, m.GetLastError());
  // The same printer request is repeated after the switch to 64 bits and now succeeds, so the
  // environment of the driver record was the sole obstacle.
  m.SetNativeArchitecture(kArchAmd64);
  EXPECT_NE(0u, m.AddPrinterA(2, printer));
}

TEST(MemoryMachine, RegistryEnumerationLikeWindows) {
  MemoryMachine m;
  m.SetRegistryString("SOFTWARE\\T", "b", "0123456789");
  m.SetRegistryString("SOFTWARE\\T", "a", "x");
  m.CreateRegistryKey("SOFTWARE\\T\\Zeta");
  // The path is spelled differently from the others on purpose: key names ignore case, so both
  // subkeys and both values belong to the one key opened below.
  m.CreateRegistryKey("software\\t\\alpha");
  Handle key = 0;
  ASSERT_EQ(0, m.RegOpenKeyExA("Software\\t", kKeyRead, key));

  // The data buffer is deliberately too small for the first value, whose ten characters and
  // terminator need 11 bytes. The name buffer is large enough for every name used.
  char name[8], data[4];
  std::uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
  // Values in creation order; a short data buffer reports the size needed.
  EXPECT_EQ(kErrorMoreData, m.RegEnumValueA(key, 0, name, &nameSize, &type, data, &dataSize));
  // The name is delivered even though the data did not fit, so a caller can learn both the name
  // and the size to allocate from one failed call.
  EXPECT_STREQ("b", name);
  EXPECT_EQ(11u, dataSize);
  // Both sizes are input and output, so they must be reset before each call. Without this,
  // dataSize would still be 11 and would promise room that the 4-byte buffer does not have.
  nameSize = sizeof name;
  dataSize = sizeof data;
  EXPECT_EQ(0, m.RegEnumValueA(key, 1, name, &nameSize, &type, data, &dataSize));
  EXPECT_STREQ("a", name);
  EXPECT_STREQ("x", data);
  EXPECT_EQ(kRegSz, type);
  nameSize = sizeof name;
  EXPECT_EQ(kErrorNoMoreItems, m.RegEnumValueA(key, 2, name, &nameSize, &type, data, &dataSize));

  // Subkeys sorted by name, letter case ignored.
  EXPECT_EQ(0, m.RegEnumKeyA(key, 0, name, sizeof name));
  EXPECT_STREQ("alpha", name);
  EXPECT_EQ(0, m.RegEnumKeyA(key, 1, name, sizeof name));
  EXPECT_STREQ("Zeta", name);
  EXPECT_EQ(kErrorNoMoreItems, m.RegEnumKeyA(key, 2, name, sizeof name));
  EXPECT_EQ(0, m.RegCloseKey(key));
  EXPECT_EQ(kErrorFileNotFound, m.RegOpenKeyExA("SOFTWARE\\Missing", kKeyRead, key));
}

TEST(MemoryMachine, SleepRunsEventsButOnlyRunForFiresTimers) {
  MemoryMachine m;
  const Window w = m.AddWindow("#32770", "w");
  int ticks = 0, events = 0;
  m.SetTimerHandler(w, [&](unsigned) { ++ticks; });
  m.SetTimer(w, 1, 100);
  m.At(250, [&] { ++events; });
  // The event due at 250 ms runs during the sleep. The timer, due from 100 ms on, stays silent
  // because a sleeping thread dispatches no messages.
  m.Sleep(300);
  EXPECT_EQ(0, ticks);
  EXPECT_EQ(1, events);
  m.RunFor(200);  // one late tick for the blocked time, then at 400 and 500
  EXPECT_EQ(3, ticks);
  // A further 1000 ms would bring ten more ticks at this interval, so the unchanged count proves
  // that the timer is gone.
  m.KillTimer(w, 1);
  m.RunFor(1000);
  EXPECT_EQ(3, ticks);
}

TEST(MemoryMachine, ClockCarriesIntoTheNextDay) {
  MemoryMachine m;
  // 2024 is a leap year, so 600 ms after 23:59:59.500 on Thursday 29 February is 00:00:00.100 on
  // Friday 1 March. The weekday has to advance along with the date.
  m.SetLocalTime(SystemTime{2024, 2, 4, 29, 23, 59, 59, 500});
  m.Sleep(600);
  SystemTime t;
  m.GetLocalTime(t);
  EXPECT_EQ(2024, t.year);
  EXPECT_EQ(3, t.month);
  EXPECT_EQ(1, t.day);
  EXPECT_EQ(5, t.dayOfWeek);
  EXPECT_EQ(0, t.hour + t.minute + t.second);
  EXPECT_EQ(100, t.milliseconds);
}

// The share mode 0 lets one handle at a time hold the device, so the second open fails until the
// first is closed.
TEST(MemoryMachine, UsbDeviceOpensExclusively) {
  MemoryMachine m;
  const std::string path = m.AddUsbPrinter(UsbPrinterSetup{});
  const Handle first = m.CreateFileA(path.c_str(), kGenericWrite, 0, kOpenExisting, 0);
  ASSERT_NE(kInvalidHandle, first);
  EXPECT_EQ(kInvalidHandle, m.CreateFileA(path.c_str(), kGenericWrite, 0, kOpenExisting, 0));
  // Closing comes before removal, so the last failed open can be blamed on the missing device and
  // not on a handle still held.
  EXPECT_TRUE(m.CloseHandle(first));
  m.RemoveUsbPrinter(path);
  EXPECT_EQ(kInvalidHandle, m.CreateFileA(path.c_str(), kGenericWrite, 0, kOpenExisting, 0));
}

TEST(MemoryMachine, CopyNeedsTheSourceAndTheTargetFolder) {
  MemoryMachine m;
  m.AddFile("pkg\\a.dll", "A");
  // A missing source gives error 2 and a missing target folder error 3. C:\Setup exists on a fresh
  // machine, so the first failure is due to the source alone.
  EXPECT_FALSE(m.CopyFileA("pkg\\missing.dll", "C:\\Setup\\b.dll", false));
  EXPECT_EQ(2u, m.GetLastError());
  EXPECT_FALSE(m.CopyFileA("pkg\\a.dll", "C:\\Nowhere\\b.dll", false));
  EXPECT_EQ(3u, m.GetLastError());
  EXPECT_TRUE(m.CopyFileA("PKG\\A.DLL", "C:\\Setup\\b.dll", false));
  // The last argument forbids overwriting. The target exists from the copy before, so the same
  // copy now fails and the content stays.
  EXPECT_FALSE(m.CopyFileA("pkg\\a.dll", "C:\\Setup\\b.dll", true));
  EXPECT_EQ("A", m.FileContent("c:\\setup\\B.DLL"));
}

}  // namespace
}  // namespace quorrel
