// USB printers and the SetupAPI calls that list them: each printer is an
// interface of the USB printing class with its registry keys, its printer
// port and a device that records what is written to it (files.cpp opens
// and writes the device).
#include "machine_state.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace quorrel {

using namespace memory;

namespace {

// This text goes into device paths, while SetupDiGetClassDevsA and SetupDiEnumDeviceInterfaces
// compare against the binary kGuidDevinterfaceUsbPrint. A change to one form does not reach the
// other.
const char kUsbPrintGuidText[] = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

bool SameGuid(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, 8) == 0;
}

}  // namespace

// A removed printer is still found, because present is not tested here. The result points into
// usb, so do not keep it across a call to AddUsbPrinter.
MemoryMachine::State::UsbDevice* MemoryMachine::State::FindUsb(const std::string& path) {
  for (UsbDevice& device : usb) {
    if (SameText(device.path, path)) return &device;
  }
  return nullptr;
}

// ---------- setting up and reading back ----------

std::string MemoryMachine::AddUsbPrinter(const UsbPrinterSetup& setup) {
  const std::string path = "\\\\?\\usb#" + setup.vendor + "&" + setup.product + "#" +
                           setup.instance + "#" + kUsbPrintGuidText;
  std::string keyName;
  for (char c : path) keyName += c == '\\' ? '#' : c;
  const std::string base = std::string(kDeviceClassesKey) + keyName + "\\#\\";
  SetRegistryDword(base + "Control", "Linked", setup.linked ? 1 : 0);
  SetRegistryDword(base + "Device Parameters", "Port Number", setup.portNumber);
  char port[32];
  // The number is padded to three digits and never cut: 3 gives USB003, 1234 gives USB1234.
  std::snprintf(port, sizeof port, "USB%03u", static_cast<unsigned>(setup.portNumber));
  s_->ports.push_back(port);
  s_->usb.push_back({path, setup.flags, "", false, true});
  return path;
}

// The record stays in the list and is merely marked absent, so DeviceOutput can still return what
// was written before the removal. The registry values and the port name stay too, and an unknown
// path is ignored.
void MemoryMachine::RemoveUsbPrinter(const std::string& devicePath) {
  State::UsbDevice* device = s_->FindUsb(devicePath);
  if (device) device->present = false;
}

// An unknown path and a printer that received nothing both give an empty string.
std::string MemoryMachine::DeviceOutput(const std::string& devicePath) const {
  for (const State::UsbDevice& device : s_->usb) {
    if (SameText(device.path, devicePath)) return device.output;
  }
  return std::string();
}

void MemoryMachine::SetClassDevsFails(bool fails) { s_->classDevsFails = fails; }

void MemoryMachine::SetDetailReadFails(bool fails) { s_->detailFails = fails; }

void MemoryMachine::SetDeviceOpenFails(const std::string& devicePath, bool fails) {
  State::UsbDevice* device = s_->FindUsb(devicePath);
  if (device) device->openFails = fails;
}

// Counts the sets made by SetupDiGetClassDevsA and not yet destroyed. A caller that cleans up
// after itself brings the count back to its earlier value.
int MemoryMachine::OpenDeviceSets() const {
  return static_cast<int>(s_->deviceSets.size());
}

// ---------- System ----------

Handle MemoryMachine::SetupDiGetClassDevsA(const Guid& classGuid,
                                           std::uint32_t flags) {
  s_->Log("SetupDiGetClassDevsA");
  if (s_->classDevsFails) {
    s_->Fail(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  std::vector<std::string> members;
  // Another class, or a call without the interface flag, still succeeds with an empty set. The
  // caller finds out at the first enumeration and has to destroy that set as well.
  if (SameGuid(classGuid, kGuidDevinterfaceUsbPrint) &&
      (flags & kDigcfDeviceInterface)) {
    for (const State::UsbDevice& device : s_->usb) {
      // Removed printers are left out only when the caller asks for present ones.
      if (device.present || !(flags & kDigcfPresent)) members.push_back(device.path);
    }
  }
  const Handle set = s_->NewHandle();
  // The set keeps a copy of the paths, so printers added or removed later do not shift the indexes
  // of an enumeration under way.
  s_->deviceSets[set] = members;
  return set;
}

bool MemoryMachine::SetupDiEnumDeviceInterfaces(Handle set, const Guid& classGuid,
                                                std::uint32_t memberIndex,
                                                DeviceInterfaceData& data) {
  s_->Log("SetupDiEnumDeviceInterfaces");
  auto it = s_->deviceSets.find(set);
  if (it == s_->deviceSets.end()) return s_->Fail(kErrorInvalidHandle);
  // The caller must fill in cbSize first. 28 is the structure's 32-bit size: 4 for cbSize, 16 for
  // the GUID, 4 for the flags and 4 for the reserved field.
  if (data.cbSize != 28) return s_->Fail(kErrorInvalidUserBuffer);
  if (!SameGuid(classGuid, kGuidDevinterfaceUsbPrint) ||
      memberIndex >= it->second.size()) {
    return s_->Fail(kErrorNoMoreItems);
  }
  // The flags are read from the device at this moment, not from the time the set was made.
  const State::UsbDevice* device = s_->FindUsb(it->second[memberIndex]);
  data.interfaceClassGuid = classGuid;
  data.flags = device ? device->flags : 0;
  // The reserved field carries the index plus one to the detail call, which leaves 0 to mean data
  // that was never enumerated. Index 0 is stored as 1 and read back as member 0.
  data.reserved = memberIndex + 1;
  return true;
}

bool MemoryMachine::SetupDiGetDeviceInterfaceDetailA(Handle set,
                                                     const DeviceInterfaceData& data,
                                                     std::string& devicePath) {
  s_->Log("SetupDiGetDeviceInterfaceDetailA");
  auto it = s_->deviceSets.find(set);
  if (it == s_->deviceSets.end()) return s_->Fail(kErrorInvalidHandle);
  if (s_->detailFails) return s_->Fail(kErrorInvalidParameter);
  // The upper bound also catches data enumerated from a longer set than the one passed here.
  if (data.reserved == 0 || data.reserved > it->second.size()) {
    return s_->Fail(kErrorInvalidParameter);
  }
  devicePath = it->second[data.reserved - 1];
  return true;
}

bool MemoryMachine::SetupDiDestroyDeviceInfoList(Handle set) {
  s_->Log("SetupDiDestroyDeviceInfoList");
  // Destroying the same set twice fails the second time, because the first call erased its entry.
  if (s_->deviceSets.erase(set) == 0) return s_->Fail(kErrorInvalidHandle);
  return true;
}

}  // namespace quorrel
