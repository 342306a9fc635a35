// The virtual serial port driver: launch, the watcher on timer 2 and the
// naming of the new COM port.
#include <gtest/gtest.h>

#include <string>

#include "quorrel/memory_machine.h"
#include "quorrel/serial_driver.h"

namespace quorrel {
namespace {

// Drives the driver installation on a simulated machine with its own clock, so minutes of polling
// pass at once. BeginSerialDriverInstall fills the first port snapshot, launches the installer and
// starts a half-second timer; the timer handler hands each tick to WatchSerialDriverInstaller,
// which fills the second snapshot at the final page and reports the difference in a message box. A
// new port is named when it stands both in the serial port map and among the virtual device
// instances. Two globals carry the watcher's state from tick to tick, so they must be reset before
// a test starts.
const char kSerialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char kVirtualPorts[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002";

class SerialDriver : public ::testing::Test {
 protected:
  SerialDriver() {
    // GoogleTest builds a new fixture for every test, but these globals outlive it: a leftover
    // poll count would shorten the wait of the next test.
    g_installerWindowSeen = false;
    g_installerPollCount = 0;
    dialog = machine.AddWindow("#32770", "Install Configuration");
    // The handler reads language and both snapshots through this at the time of the tick, so a
    // test may still change language after construction.
    machine.SetTimerHandler(dialog, [this](unsigned id) {
      if (id == kSerialWatchTimerId) {
        WatchSerialDriverInstaller(machine, dialog, language, before, after);
      }
    });
    // One ordinary port gives the map key a first entry, so a snapshot succeeds unless a test
    // deletes the key.
    machine.SetRegistryString(kSerialComm, "\\Device\\Serial0", "COM1");
  }

  // Writes the device instance but not the serial port map. A test that wants a port named must
  // also enter it under kSerialComm.
  void AddVirtualPort(const std::string& instance, const std::string& port) {
    machine.SetRegistryString(std::string(kVirtualPorts) + "\\" + instance +
                                  "\\Device Parameters",
                              "PortName", port);
  }

  // The driver installer: its window shows `shownAfter` ms after the launch;
  // `atFinalPage` runs when it reaches the final page, `finishAfter` ms after
  // the launch.
  void InstallerBehaves(std::uint64_t shownAfter, std::uint64_t finishAfter,
                        std::function<void()> atFinalPage) {
    // Captures by value because the callback runs after InstallerBehaves has returned and its
    // parameters are gone.
    machine.OnShellExecute([=](const ShellExecuteRecord&) {
      const std::uint64_t start = machine.Now();
      machine.At(start + shownAfter, [this] {
        installerWindow = machine.AddWindow("#32770", "Portwick V2.1");
      });
      // atFinalPage comes before the child window, so the registry already holds the new ports
      // when a tick can first see the final page. shownAfter must be less than finishAfter, or
      // installerWindow is still 0 as the parent.
      machine.At(start + finishAfter, [this, atFinalPage] {
        atFinalPage();
        machine.AddWindow("#32770", "DPInst", installerWindow);
      });
    });
  }

  MemoryMachine machine;
  Window dialog = 0;
  Window installerWindow = 0;
  LangId language = kLangEnglishUs;
  SerialPortSnapshot before, after;
};

TEST_F(SerialDriver, LaunchesTheInstallerOfTheArchitecture) {
  // An unknown architecture gets the x86 installer. The comparison is case sensitive, so the x86
  // in the program path and the X86 in the directory are both pinned as written.
  const struct {
    const char* architecture;
    const char* program;
    const char* directory;
  } cases[] = {
      {"x64", "C:\\Setup\\Windows x64\\DPInst64.exe", "C:\\Setup\\Windows x64\\"},
      {"x86", "C:\\Setup\\Windows NT x86\\DPInst32.exe", "C:\\Setup\\Windows NT X86\\"},
      {"Unknown", "C:\\Setup\\Windows NT x86\\DPInst32.exe",
       "C:\\Setup\\Windows NT X86\\"},
  };
  for (const auto& c : cases) {
    MemoryMachine m;
    LaunchSerialDriverInstaller(m, 42, c.architecture);
    ASSERT_EQ(1u, m.ShellExecutes().size());
    const ShellExecuteRecord& run = m.ShellExecutes()[0];
    EXPECT_EQ(42u, run.owner);
    EXPECT_EQ("open", run.verb);
    EXPECT_EQ(c.program, run.file);
    EXPECT_FALSE(run.hasParameters);
    EXPECT_EQ(c.directory, run.directory);
    EXPECT_EQ(kSwShow, run.show);
  }
}

// COM1 and COM5 are in the first snapshot, and COM7 and COM8 are added later. COM8 has no virtual
// device instance and COM5 is not new, which leaves COM7.
TEST_F(SerialDriver, NamesTheNewVirtualPortOnly) {
  // An earlier virtual port is already there.
  machine.SetRegistryString(kSerialComm, "\\Device\\USBSER000", "COM5");
  AddVirtualPort("5&aaa&0&1", "COM5");
  InstallerBehaves(1000, 4000, [this] {
    machine.SetRegistryString(kSerialComm, "\\Device\\USBSER001", "COM7");
    machine.SetRegistryString(kSerialComm, "\\Device\\ProlificSerial0", "COM8");
    AddVirtualPort("5&bbb&0&2", "COM7");
  });

  BeginSerialDriverInstall(machine, dialog, "x86", before);
  EXPECT_EQ(kSerialWatchPeriodMs, machine.TimerPeriod(dialog, kSerialWatchTimerId));
  EXPECT_EQ(2, before.count);
  machine.RunFor(10000);

  ASSERT_EQ(1u, machine.MessageBoxes().size());
  EXPECT_EQ("The created COM port is:COM7;", machine.MessageBoxes()[0].text);
  EXPECT_EQ(dialog, machine.MessageBoxes()[0].owner);
  EXPECT_FALSE(machine.IsTimerRunning(dialog, kSerialWatchTimerId));
  // The watcher ticks several times before the final page at 4000 ms, yet one pause is recorded:
  // it is not taken on every tick.
  EXPECT_EQ((std::vector<std::uint32_t>{1000}), machine.Sleeps());
  EXPECT_EQ(4, after.count);
  EXPECT_EQ("COM8", after.entries[3].data);
}

TEST_F(SerialDriver, ChineseResultText) {
  language = kLangChinesePrc;
  InstallerBehaves(500, 1500, [this] {
    machine.SetRegistryString(kSerialComm, "\\Device\\USBSER000", "COM3");
    AddVirtualPort("5&aaa&0&1", "COM3");
  });
  BeginSerialDriverInstall(machine, dialog, "x64", before);
  machine.RunFor(5000);
  ASSERT_EQ(1u, machine.MessageBoxes().size());
  EXPECT_EQ("生成的虚拟串口是：COM3;", machine.MessageBoxes()[0].text);
}

// The installer finishes but the map is unchanged, so there is no difference to report and no box,
// not even one with the header.
TEST_F(SerialDriver, FinalPageWithoutANewPortShowsNothing) {
  InstallerBehaves(500, 1500, [] {});
  BeginSerialDriverInstall(machine, dialog, "x86", before);
  machine.RunFor(5000);
  EXPECT_TRUE(machine.MessageBoxes().empty());
  EXPECT_FALSE(machine.IsTimerRunning(dialog, kSerialWatchTimerId));
}

// The box depends on the map having a new entry, the names on the virtual instances. COM8 is new,
// so the box opens, but no instance claims it and nothing follows the header.
TEST_F(SerialDriver, PortOfAnotherDeviceGivesTheHeaderAlone) {
  InstallerBehaves(500, 1500, [this] {
    machine.SetRegistryString(kSerialComm, "\\Device\\ProlificSerial0", "COM8");
  });
  BeginSerialDriverInstall(machine, dialog, "x86", before);
  machine.RunFor(5000);
  ASSERT_EQ(1u, machine.MessageBoxes().size());
  EXPECT_EQ("The created COM port is:", machine.MessageBoxes()[0].text);
}

TEST_F(SerialDriver, CancelledInstallerStopsTheWatcherQuietly) {
  machine.OnShellExecute([this](const ShellExecuteRecord&) {
    machine.At(machine.Now() + 1000, [this] {
      installerWindow = machine.AddWindow("#32770", "Portwick V2.1");
    });
    // The window goes away without having had the DPInst child, which is how the watcher tells a
    // cancelled installer from a finished one.
    machine.At(machine.Now() + 3200, [this] { machine.CloseWindow(installerWindow); });
  });
  BeginSerialDriverInstall(machine, dialog, "x86", before);
  // Stops at 3000 ms, before the window closes at 3200; the polls of the next second find it gone.
  machine.RunFor(3000);
  EXPECT_TRUE(g_installerWindowSeen);
  EXPECT_TRUE(machine.IsTimerRunning(dialog, kSerialWatchTimerId));
  machine.RunFor(1000);
  EXPECT_FALSE(machine.IsTimerRunning(dialog, kSerialWatchTimerId));
  // The flag gives a missing window its meaning: before it is set the installer has not appeared
  // yet, afterwards it was closed. It is cleared at the end so that another run starts by waiting
  // again.
  EXPECT_FALSE(g_installerWindowSeen);
  EXPECT_TRUE(machine.MessageBoxes().empty());
}

TEST_F(SerialDriver, WatchesAnOpenInstallerForAsLongAsItTakes) {
  // The user spends a minute on the installer's pages: more than 100 polls.
  InstallerBehaves(1000, 65000, [this] {
    machine.SetRegistryString(kSerialComm, "\\Device\\USBSER000", "COM7");
    AddVirtualPort("5&aaa&0&1", "COM7");
  });
  BeginSerialDriverInstall(machine, dialog, "x86", before);
  // 64000 ms at 500 ms a tick is about 128 polls. The limit of 100 holds while the installer
  // window has not been seen, and here it opened after a second.
  machine.RunFor(64000);
  EXPECT_TRUE(machine.IsTimerRunning(dialog, kSerialWatchTimerId));
  EXPECT_TRUE(machine.MessageBoxes().empty());
  machine.RunFor(3000);
  ASSERT_EQ(1u, machine.MessageBoxes().size());
  EXPECT_EQ("The created COM port is:COM7;", machine.MessageBoxes()[0].text);
  EXPECT_EQ("Quorrel", machine.MessageBoxes()[0].caption);
}

TEST_F(SerialDriver, GivesUpAfterAHundredPollsWithoutItsWindowAndSaysSo) {
  const struct {
    LangId language;
    const char* text;
  } cases[] = {{kLangEnglishUs, "The driver installer did not start !"},
               {kLangChinesePrc, "驱动安装程序没有启动！"}};
  // The machine is new for each language but the globals are not reset here, so the second round
  // passes just when the poll count starts from zero again.
  for (const auto& c : cases) {
    MemoryMachine m;
    const Window owner = m.AddWindow("#32770", "dialog");
    SerialPortSnapshot b, a;
    m.SetRegistryString(kSerialComm, "\\Device\\Serial0", "COM1");
    m.SetTimerHandler(owner, [&](unsigned) {
      WatchSerialDriverInstaller(m, owner, c.language, b, a);
    });
    BeginSerialDriverInstall(m, owner, "x86", b);
    m.RunFor(49900);  // 99 polls
    EXPECT_TRUE(m.IsTimerRunning(owner, kSerialWatchTimerId));
    EXPECT_TRUE(m.MessageBoxes().empty());
    // Moves the clock from 49900 to 50100 ms, past the 100th poll at 50000, where the watcher
    // stops its timer and shows the message.
    m.RunFor(200);
    EXPECT_FALSE(m.IsTimerRunning(owner, kSerialWatchTimerId));
    ASSERT_EQ(1u, m.MessageBoxes().size());
    EXPECT_EQ(c.text, m.MessageBoxes()[0].text);
  }
}

// Without the map there is no first snapshot to compare with, so watching is pointless; the launch
// does not depend on it.
TEST_F(SerialDriver, NoSerialPortMapMeansNoWatcherButTheInstallerStillStarts) {
  machine.DeleteRegistryKey(kSerialComm);
  BeginSerialDriverInstall(machine, dialog, "x86", before);
  EXPECT_FALSE(machine.IsTimerRunning(dialog, kSerialWatchTimerId));
  EXPECT_EQ(1u, machine.ShellExecutes().size());
  EXPECT_EQ(0, machine.OpenRegistryKeys());
}

TEST_F(SerialDriver, SnapshotKeepsEnumerationOrderNamesAndData) {
  machine.SetRegistryString(kSerialComm, "\\Device\\USBSER000", "COM4");
  ASSERT_TRUE(SnapshotSerialPorts(machine, before));
  ASSERT_EQ(2, before.count);
  EXPECT_EQ("\\Device\\Serial0", before.entries[0].name);
  EXPECT_EQ("COM1", before.entries[0].data);
  EXPECT_EQ("COM4", before.entries[1].data);
  EXPECT_EQ(0, machine.OpenRegistryKeys());
}

// The fixture's COM1 and the 300 added here make 301 entries. The snapshot keeps the first 256 and
// still returns true, so a caller is not told that the rest were dropped.
TEST_F(SerialDriver, SnapshotStopsAtTwoHundredFiftySixEntries) {
  for (int i = 0; i < 300; ++i) {
    machine.SetRegistryString(kSerialComm, "\\Device\\S" + std::to_string(i),
                              "COM" + std::to_string(i + 2));
  }
  ASSERT_TRUE(SnapshotSerialPorts(machine, before));
  EXPECT_EQ(256, before.count);
}

TEST_F(SerialDriver, VirtualPortNamesByDeviceInstance) {
  std::vector<std::string> names;
  EXPECT_FALSE(ReadVirtualComPortNames(machine, names));  // no device key

  machine.CreateRegistryKey(kVirtualPorts);
  EXPECT_FALSE(ReadVirtualComPortNames(machine, names));  // no instance

  AddVirtualPort("5&aaa&0&1", "COM5");
  AddVirtualPort("5&bbb&0&2", "COM7");
  ASSERT_TRUE(ReadVirtualComPortNames(machine, names));
  EXPECT_EQ((std::vector<std::string>{"COM5", "COM7"}), names);

  // An instance without parameters ends the list with what was read so far.
  machine.CreateRegistryKey(std::string(kVirtualPorts) + "\\5&ccc&0&3");
  AddVirtualPort("5&ddd&0&4", "COM9");
  // False does not mean an empty list: reading stops at the instance without parameters, so COM9
  // behind it is missed. The vector still held two names from the call before, so equality also
  // shows that the function replaces its content rather than appending.
  EXPECT_FALSE(ReadVirtualComPortNames(machine, names));
  EXPECT_EQ((std::vector<std::string>{"COM5", "COM7"}), names);
  EXPECT_EQ(0, machine.OpenRegistryKeys());
}

}  // namespace
}  // namespace quorrel
