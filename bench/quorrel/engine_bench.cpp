// Costs of the engine's repeated work, measured against the in-memory machine
// (so they show the engine's own work plus a cheap system, not Windows):
//   * the USB port label refresh, which runs every 500 ms for the dialog's life;
//   * settling a collision-free printer name when many copies already exist
//     (every rename restarts the comparison, so the work grows with the
//     square of the number of copies).
#include <benchmark/benchmark.h>

#include <string>

#include "quorrel/driver_installer.h"
#include "quorrel/memory_machine.h"
#include "quorrel/usb_ports.h"

namespace quorrel {
namespace {

void BM_UsbLabelRefresh(benchmark::State& state) {
  MemoryMachine machine;
  for (int i = 0; i < state.range(0); ++i) {
    UsbPrinterSetup printer;
    printer.vendor = i % 2 ? "vid_ffff" : "vid_0416";  // half of them unsupported
    printer.instance = "inst" + std::to_string(i);
    printer.portNumber = static_cast<std::uint32_t>(i + 1);
    machine.AddUsbPrinter(printer);
  }
  g_skipLinkedCheck = false;
  for (auto _ : state) {
    char label[16] = "USB00X";
    benchmark::DoNotOptimize(FindUsbPrinterPort(machine, label));
  }
}
BENCHMARK(BM_UsbLabelRefresh)->Arg(0)->Arg(1)->Arg(8);

void BM_InstallWithExistingCopies(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    MemoryMachine machine;
    machine.AddPackageFiles("Windows NT x86", {"P58.DLL", "P58.GPD", "UNIDRV.DLL", "UNIDRVUI.DLL",
                                               "UNIDRV.HLP", "TTFSUB.GPD", "STDNAMES.GPD"});
    machine.AddPrinter("RIZ-58");
    for (int i = 1; i < copies; ++i) {
      machine.AddPrinter("RIZ-58 (copy " + std::to_string(i) + ")");
    }
    CDriverInstaller installer(machine);
    state.ResumeTiming();
    benchmark::DoNotOptimize(installer.InstallPrinter(0, 0, false, "LPT1:"));
  }
}
BENCHMARK(BM_InstallWithExistingCopies)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
