// The USB virtual serial port driver: starts the driver package installer
// (DPInst32.exe / DPInst64.exe from the package folder), watches its window
// on the dialog's timer 2 and names the COM port that appeared.
//
// Use from the installation dialog (driver kind 0):
//   BeginSerialDriverInstall(sys, dialog, architecture, m_comBefore);
//       // snapshot, timer 2 (500 ms) when the snapshot worked, then launch
//   ... on every timer-2 tick:
//   WatchSerialDriverInstaller(sys, dialog, uiLanguage, m_comBefore, m_comAfter);
// The watcher stops timer 2 itself: when the installer reached its final
// page (the result is shown), when its window closed before that (quietly),
// or when its window has not appeared within kSerialWatchPollLimit ticks (the
// user is told it did not start).  Once the window has been seen it watches
// until the window closes, however long the user stays on its pages.
#pragma once

#include <string>
#include <vector>

#include "quorrel/system.h"

namespace quorrel {

constexpr unsigned kSerialWatchTimerId = 2;
constexpr unsigned kSerialWatchPeriodMs = 500;
constexpr int kSerialWatchPollLimit = 100;
constexpr int kMaxSerialEntries = 256;

struct SerialPortEntry {
  std::string name;  // the value name under SERIALCOMM
  std::string data;  // the port name, such as "COM3"
};

// At most kMaxSerialEntries entries, in registry enumeration order.
struct SerialPortSnapshot {
  int count = 0;
  std::vector<SerialPortEntry> entries;
};

// Set once the driver installer's window has been seen.
extern bool g_installerWindowSeen;
// Ticks of timer 2 before the driver installer's window was first seen.
extern int g_installerPollCount;

// Reads HKLM "HARDWARE\DEVICEMAP\SERIALCOMM"; false when it cannot be opened.
bool SnapshotSerialPorts(System& sys, SerialPortSnapshot& snapshot);

// Starts the driver installer of the architecture ("x64" or any other).
void LaunchSerialDriverInstaller(System& sys, Window dialog,
                                 const char* architecture);

// Snapshot into `before`, timer 2 when that worked (and the watch state
// reset), then LaunchSerialDriverInstaller.
void BeginSerialDriverInstall(System& sys, Window dialog,
                              const char* architecture,
                              SerialPortSnapshot& before);

// One tick of timer 2.
void WatchSerialDriverInstaller(System& sys, Window dialog, LangId language,
                                SerialPortSnapshot& before,
                                SerialPortSnapshot& after);

// Port names of the virtual serial port's device instances (slot i holds
// instance i); true when every instance key could be opened.
bool ReadVirtualComPortNames(System& sys, std::vector<std::string>& names);

}  // namespace quorrel
