// The engine's shared scenarios (scenarios/) on the in-memory machine, as a
// 32-bit and as a 64-bit Windows.  The same list runs under wine against the
// real Win32 layer (wine/).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "quorrel/memory_machine.h"
#include "scenario.h"

namespace quorrel {

// Test logs name a scenario, not its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }
// Without this overload gtest would print the parameter as a raw address, which says nothing about
// the Windows under test.
void PrintTo(const WindowsKind* windows, std::ostream* out) { *out << windows->architecture; }

namespace {

// Windows lists its serial ports here: the value name is the device, the value data the port name.
const char kSerialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// A Windows 10 of the given kind whose message boxes stay up for a moment
// before they are answered (timers fire meanwhile, as in a box's own message
// loop).
class MemoryBench final : public Bench {
 public:
  explicit MemoryBench(const WindowsKind& windows) : Bench(windows), sys_(machine_) {
    // The kind is told by address, not by content: a copy of kWindows64 would be set up as a
    // 32-bit machine.
    machine_.SetNativeArchitecture(&windows == &kWindows64 ? kArchAmd64 : kArchIntel);
    machine_.SetMessageBoxDwell(200);
    machine_.SetRegistryString(kSerialComm, "\\Device\\Serial0", "COM1");
    Attach(sys_);
  }

  // A failure here, where the wine bench records a skip: the in-memory machine has no excuse for a
  // gap.
  void Unsupported(const std::string& why) override {
    Check(false, "the in-memory machine must model this: " + why);
  }

  // The omitted name is compared without its folder, so that file is missing from both packages at
  // once.
  void MakePackage(const std::string& omit) override {
    for (const char* folder : {"Windows NT x86", "Windows x64"}) {
      for (const char* name : {"P58.DLL", "P80.DLL", "P76.DLL", "P90.DLL", "P58.GPD", "P58C.GPD",
                               "P80.GPD", "P80C.GPD", "P90.GPD", "P76.GPD", "P76C.GPD",
                               "UNIDRV.DLL", "UNIDRVUI.DLL", "UNIDRV.HLP", "TTFSUB.GPD",
                               "STDNAMES.GPD"}) {
        if (omit != name) machine_.AddFile(std::string(folder) + "\\" + name, name);
      }
    }
  }

  bool AddPrinter(const std::string& name) override {
    machine_.AddPrinter(name, "Quorrel Probe", "LPT1:");
    return true;
  }

  // Its spooler adds every printer a driver is registered for.
  std::string RefusedPrinterStep() override { return ""; }

  std::string AddUsbPrinter(std::uint32_t portNumber) override {
    UsbPrinterSetup setup;
    setup.portNumber = portNumber;
    return machine_.AddUsbPrinter(setup);
  }

  // The installer adds the virtual port COM7 and, at the same moment, a port
  // COM8 of another device, then shows its final page.
  void PlanDriverInstaller(const DriverInstallerPlan& plan) override {
    // With no window planned no hook is set, so a launch brings neither window nor ports.
    if (!plan.showsWindow) return;
    // The plan is captured by value because the hook runs after this method has returned.
    machine_.OnShellExecute([this, plan](const ShellExecuteRecord& run) {
      const std::string installer = Windows().serialInstaller;
      // Matches the end of the path, so a leading folder does not matter. The size test must come
      // first: a shorter path would make the subtraction wrap and compare() throw.
      if (run.file.size() < installer.size() ||
          run.file.compare(run.file.size() - installer.size(), installer.size(), installer) != 0) {
        return;
      }
      // Both delays count from the launch, not from each other: 300 and 1000 put the final page
      // 700 ms after the window.
      const std::uint64_t start = machine_.Now();
      machine_.At(start + plan.windowAfterMs, [this] {
        installer_ = machine_.AddWindow("QuorrelProbe", "Portwick V2.1");
      });
      // Needs the window event to have run, since installer_ is the final page's parent. The ports
      // are written first, so whoever sees the page finds them.
      machine_.At(start + plan.finalPageAfterMs, [this] {
        machine_.SetRegistryString(kSerialComm, "\\Device\\USBSER000", "COM7");
        machine_.SetRegistryString(kSerialComm, "\\Device\\ProlificSerial0", "COM8");
        // Only COM7 gets a USB device entry; COM8 appears in the port list alone, which is what
        // tells the two apart.
        machine_.SetRegistryString(
            "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1CBE&PID_0002\\5&probe&0&1\\"
            "Device Parameters",
            "PortName", "COM7");
        machine_.AddWindow("#32770", "DPInst", installer_);
      });
    });
  }

  bool BreakSpooler() override {
    machine_.SetDriverDirectoryFails(true);
    return true;
  }

  Bitmap Logo() override { return machine_.AddBitmap(308, 87); }

  Window NewWindow(const std::string& title, std::function<void(unsigned)> onTimer) override {
    const Window window = machine_.AddWindow("QuorrelProbe", title);
    if (onTimer) machine_.SetTimerHandler(window, std::move(onTimer));
    return window;
  }

  Window NewTabs(Window parent) override {
    return machine_.AddWindow("SysTabControl32", "", parent);
  }

  // Rebuilt from the message log: the last focus message to this control wins, so 2 followed by 1
  // gives 1, and none gives 0.
  int TabFocus(Window tabs) override {
    int focus = 0;
    for (const SentMessageRecord& sent : machine_.SentMessages()) {
      if (sent.window == tabs && sent.message == kTcmSetCurFocus) {
        focus = static_cast<int>(sent.wParam);
      }
    }
    return focus;
  }

  void After(std::uint32_t ms, std::function<void()> event) override {
    machine_.At(machine_.Now() + ms, std::move(event));
  }

  // The condition is tested before each 10 ms step, so one that already holds costs no time. An
  // empty one runs the full period, rounded up to whole steps: 25 ms takes three.
  void Pump(std::uint32_t ms, std::function<bool()> done) override {
    const std::uint64_t end = machine_.Now() + ms;
    while (machine_.Now() < end && !(done && done())) machine_.RunFor(10);
  }

  std::uint64_t Now() override { return machine_.Now(); }

  std::vector<PrinterState> Printers() override {
    std::vector<PrinterState> printers;
    for (const PrinterRecord& p : machine_.Printers()) {
      printers.push_back({p.name, p.driverName, p.portName});
    }
    return printers;
  }

  std::string DefaultPrinter() override { return machine_.DefaultPrinter(); }

  // A driver registered only for the other environment counts as not found.
  DriverState Driver(const std::string& name) override {
    DriverState state;
    for (const DriverRecord& d : machine_.Drivers()) {
      if (d.name == name && d.environment == Windows().environment) {
        state = {true, d.dataFile, d.dependentFiles};
      }
    }
    return state;
  }

  // The expected size is ignored; the wine bench needs it to know how long to poll.
  std::string DeviceOutput(const std::string& path, std::size_t) override {
    return machine_.DeviceOutput(path);
  }

  bool InDriverDirectory(const std::string& name) override {
    return machine_.HasFile(MemoryMachine::DriverDirectory(Windows().environment) + "\\" + name);
  }

 private:
  // Must stay declared before sys_, which is constructed from it.
  MemoryMachine machine_;
  ScenarioSystem sys_;
  Window installer_ = 0;
};

class Scenarios
    : public ::testing::TestWithParam<std::tuple<Scenario, const WindowsKind*>> {};

TEST_P(Scenarios, OnTheInMemoryMachine) {
  ResetEngineGlobals();
  MemoryBench bench(*std::get<1>(GetParam()));
  std::get<0>(GetParam()).run(bench);
  for (const std::string& failure : bench.failures) ADD_FAILURE() << failure;
}

// The function needs its quorrel:: qualifier because the fixture class here has the same name and
// would hide it.
INSTANTIATE_TEST_SUITE_P(
    Engine, Scenarios,
    ::testing::Combine(::testing::ValuesIn(quorrel::Scenarios()),
                       ::testing::Values(&kWindows32, &kWindows64)),
    [](const ::testing::TestParamInfo<Scenarios::ParamType>& info) {
      // Test names may not contain hyphens. Scenario names differing only in '-' and '_' would
      // collide.
      std::string name = std::get<0>(info.param).name;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name + "_" + std::get<1>(info.param)->architecture;
    });

}  // namespace
}  // namespace quorrel
