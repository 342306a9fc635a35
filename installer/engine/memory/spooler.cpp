// The machine's print spooler: ports, drivers with their files in the driver
// directory, printers with names unique ignoring case, and the default printer.
#include "machine_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorrel {

using namespace memory;

// Compares without regard to case, as the spooler's own calls need. The pointer leads into the
// printers vector, so it must not be kept while a printer is added.
const PrinterRecord* MemoryMachine::State::FindPrinter(const std::string& name) const {
  for (const PrinterRecord& printer : printers) {
    if (SameText(printer.name, name)) return &printer;
  }
  return nullptr;
}

std::string MemoryMachine::State::NativeEnvironment() const {
  // Every architecture other than kArchAmd64 is treated as x86.
  return architecture == kArchAmd64 ? "Windows x64" : "Windows NT x86";
}

// ---------- setting up and reading back ----------

std::string MemoryMachine::DriverDirectory(const std::string& environment) {
  const std::string base = "C:\\Windows\\system32\\spool\\drivers\\";
  if (SameText(environment, "Windows x64")) return base + "x64";
  if (SameText(environment, "Windows NT x86")) return base + "W32X86";
  // An empty result means an unknown environment, which the callers below turn into
  // kErrorInvalidEnvironment.
  return std::string();
}

void MemoryMachine::AddPort(const std::string& port) { s_->ports.push_back(port); }

// Places a printer directly in the list, without AddPrinterA's checks: the driver and port need
// not be known, a duplicate name is accepted, and no handle is opened.
void MemoryMachine::AddPrinter(const std::string& name, const std::string& driver,
                               const std::string& port) {
  PrinterRecord printer;
  printer.name = name;
  printer.driverName = driver;
  printer.portName = port;
  printer.printProcessor = "WinPrint";
  printer.datatype = "RAW";
  printer.attributes = kPrinterAttributeLocal;
  s_->printers.push_back(printer);
}

void MemoryMachine::AddDriver(const DriverRecord& driver) {
  auto& drivers = s_->drivers;
  // A driver is identified by name and environment together, so an x86 and an x64 driver of the
  // same name exist side by side, while a second one for the same environment replaces the first.
  drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                               [&](const DriverRecord& d) {
                                 return SameText(d.name, driver.name) &&
                                        SameText(d.environment, driver.environment);
                               }),
                drivers.end());
  drivers.push_back(driver);
}

void MemoryMachine::SetAddPrinterDriverError(std::uint32_t error) {
  // Any nonzero code makes AddPrinterDriverA fail with it; 0 restores normal behaviour. The other
  // two error setters work the same way.
  s_->addDriverError = error;
}

void MemoryMachine::SetDefaultPrinterError(std::uint32_t error) {
  s_->setDefaultPrinterError = error;
}

void MemoryMachine::SetAddPrinterError(std::uint32_t error) {
  s_->addPrinterError = error;
}

void MemoryMachine::SetEnumPrintersFails(bool fails) { s_->enumFails = fails; }

void MemoryMachine::SetDriverDirectoryFails(bool fails) {
  s_->driverDirFails = fails;
}

std::vector<DriverRecord> MemoryMachine::Drivers() const { return s_->drivers; }

std::vector<PrinterRecord> MemoryMachine::Printers() const { return s_->printers; }

// Matches the exact spelling, unlike the State method of the same name, so a printer stored as
// "Label" is not found as "label".
const PrinterRecord* MemoryMachine::FindPrinter(const std::string& name) const {
  for (const PrinterRecord& printer : s_->printers) {
    if (printer.name == name) return &printer;
  }
  return nullptr;
}

std::string MemoryMachine::DefaultPrinter() const { return s_->defaultPrinter; }

int MemoryMachine::OpenPrinterHandles() const {
  return static_cast<int>(s_->printerHandles.size());
}

// ---------- System ----------

bool MemoryMachine::GetPrinterDriverDirectoryA(const char* environment,
                                               char* buffer, std::uint32_t size) {
  s_->Log("GetPrinterDriverDirectoryA", environment);
  const std::string dir = DriverDirectory(Text(environment));
  // A spooler that cannot be reached answers as the RPC layer does.
  if (s_->driverDirFails) return s_->Fail(kRpcServerUnavailable);
  if (dir.empty()) return s_->Fail(kErrorInvalidEnvironment);
  // The terminating zero needs room too: the x64 directory has 37 characters, so a buffer of 38 is
  // the smallest that works. A smaller one is left unwritten.
  if (dir.size() + 1 > size) return s_->Fail(kErrorInsufficientBuffer);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return true;
}

bool MemoryMachine::AddPrinterDriverA(std::uint32_t level, const DriverInfo3& info) {
  s_->Log("AddPrinterDriverA", info.pName);
  if (level != 3) return s_->Fail(kErrorInvalidLevel);
  // A forced error comes after the level check but before the fields are looked at, so it hides
  // any problem in them.
  if (s_->addDriverError) return s_->Fail(s_->addDriverError);
  if (!info.pName || !*info.pName || !info.pDriverPath || !info.pDataFile ||
      !info.pConfigFile) {
    return s_->Fail(kErrorInvalidParameter);
  }
  // A null environment means the machine's own. An empty string does not: it names no directory
  // and fails below.
  const std::string environment =
      info.pEnvironment ? info.pEnvironment : s_->NativeEnvironment();
  const std::string dir = DriverDirectory(environment);
  if (dir.empty()) return s_->Fail(kErrorInvalidEnvironment);

  DriverRecord record;
  record.cVersion = info.cVersion;
  record.name = info.pName;
  record.environment = Text(info.pEnvironment);
  record.driverPath = info.pDriverPath;
  record.dataFile = info.pDataFile;
  record.configFile = info.pConfigFile;
  record.helpFile = Text(info.pHelpFile);
  // The names stand one after another, each ended by a zero, with an empty name closing the list:
  // "a.dll\0b.dll\0\0" gives two entries. Adding the length plus one steps over each zero. A null
  // pointer means no dependent files.
  for (const char* p = info.pDependentFiles; p && *p; p += std::strlen(p) + 1) {
    record.dependentFiles.push_back(p);
  }
  record.hasMonitorName = info.pMonitorName != nullptr;
  record.defaultDataType = Text(info.pDefaultDataType);

  // The spooler takes every named file from the driver directory and keeps
  // its own copy in the version folder.
  std::vector<std::string> needed{record.driverPath, record.dataFile,
                                  record.configFile};
  if (info.pHelpFile) needed.push_back(record.helpFile);
  needed.insert(needed.end(), record.dependentFiles.begin(),
                record.dependentFiles.end());
  // All files are checked before any is copied, so a missing one leaves the version folder and the
  // driver list unchanged. The names are appended to the driver directory, so callers must have
  // copied the files there and must pass bare names, not full paths.
  for (const std::string& name : needed) {
    if (!s_->files.count(Lower(dir + "\\" + name))) {
      return s_->Fail(kErrorFileNotFound);
    }
  }
  for (const std::string& name : needed) {
    // This reference survives the insertion made by PutFile because std::map does not move its
    // elements. The check above guarantees the entry exists, so the lookup adds nothing.
    const auto& file = s_->files[Lower(dir + "\\" + name)];
    s_->PutFile(dir + "\\3\\" + LeafOf(file.path), file.content);
  }
  auto& drivers = s_->drivers;
  drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                               [&](const DriverRecord& d) {
                                 return SameText(d.name, record.name) &&
                                        SameText(d.environment, environment);
                               }),
                drivers.end());
  if (record.environment.empty()) record.environment = environment;
  drivers.push_back(record);
  return true;
}

bool MemoryMachine::EnumPrinterNamesA(std::uint32_t flags, const char* /*name*/,
                                      std::vector<std::string>& names) {
  s_->Log("EnumPrintersA");
  if (s_->enumFails) return s_->Fail(kErrorAccessDenied);
  // Cleared only once the call can no longer fail, so after an error the caller's list is as it
  // was.
  names.clear();
  // Either flag lists every printer; with neither, the call succeeds with an empty list.
  if (flags & (kPrinterEnumLocal | kPrinterEnumConnections)) {
    for (const PrinterRecord& printer : s_->printers) names.push_back(printer.name);
  }
  return true;
}

Handle MemoryMachine::AddPrinterA(std::uint32_t level, const PrinterInfo2& info) {
  s_->Log("AddPrinterA", info.pPrinterName);
  // The comma runs Fail for the last error it sets and then returns 0, which is no handle. The
  // failures below do the same.
  if (level != 2) return s_->Fail(kErrorInvalidLevel), 0;
  if (s_->addPrinterError) return s_->Fail(s_->addPrinterError), 0;
  // Must come before FindPrinter, whose std::string parameter cannot be built from a null pointer.
  if (!info.pPrinterName || !*info.pPrinterName) {
    return s_->Fail(kErrorInvalidPrinterName), 0;
  }
  if (s_->FindPrinter(info.pPrinterName)) {
    return s_->Fail(kErrorPrinterAlreadyExists), 0;
  }
  const std::string environment = s_->NativeEnvironment();
  // The driver must be installed for the machine's own environment: on an x64 machine, one added
  // only for "Windows NT x86" counts as unknown. A null driver name matches nothing and fails
  // here, so it never reaches the record.
  const bool driverKnown = std::any_of(
      s_->drivers.begin(), s_->drivers.end(), [&](const DriverRecord& d) {
        return info.pDriverName && SameText(d.name, info.pDriverName) &&
               SameText(d.environment, environment);
      });
  if (!driverKnown) return s_->Fail(kErrorUnknownPrinterDriver), 0;
  // A null port name also fails, which is why the record below can take the port and driver names
  // without Text.
  const bool portKnown =
      info.pPortName && std::any_of(s_->ports.begin(), s_->ports.end(),
                                    [&](const std::string& p) {
                                      return SameText(p, info.pPortName);
                                    });
  if (!portKnown) return s_->Fail(kErrorUnknownPort), 0;

  PrinterRecord record;
  record.name = info.pPrinterName;
  record.portName = info.pPortName;
  record.driverName = info.pDriverName;
  record.printProcessor = Text(info.pPrintProcessor);
  record.datatype = Text(info.pDatatype);
  // For these optional fields only whether the caller passed a pointer is kept, not what it points
  // to.
  record.hasServerName = info.pServerName != nullptr;
  record.hasShareName = info.pShareName != nullptr;
  record.hasComment = info.pComment != nullptr;
  record.hasLocation = info.pLocation != nullptr;
  record.hasDevMode = info.pDevMode != nullptr;
  record.hasSepFile = info.pSepFile != nullptr;
  record.hasParameters = info.pParameters != nullptr;
  record.hasSecurityDescriptor = info.pSecurityDescriptor != nullptr;
  record.attributes = info.Attributes;
  record.priority = info.Priority;
  record.defaultPriority = info.DefaultPriority;
  record.startTime = info.StartTime;
  record.untilTime = info.UntilTime;
  record.status = info.Status;
  record.cJobs = info.cJobs;
  record.averagePpm = info.AveragePPM;
  s_->printers.push_back(record);
  // The caller owns this handle and must give it to ClosePrinter; until then OpenPrinterHandles
  // counts it. Closing it does not remove the printer.
  const Handle handle = s_->NewHandle();
  s_->printerHandles.insert(handle);
  return handle;
}

bool MemoryMachine::ClosePrinter(Handle printer) {
  s_->Log("ClosePrinter");
  if (s_->printerHandles.erase(printer) == 0) return s_->Fail(kErrorInvalidHandle);
  return true;
}

bool MemoryMachine::SetDefaultPrinterOrdinal202(const char* printerName) {
  s_->Log("SetDefaultPrinter", printerName);
  if (s_->setDefaultPrinterError) return s_->Fail(s_->setDefaultPrinterError);
  const PrinterRecord* printer = s_->FindPrinter(Text(printerName));
  if (!printer) return s_->Fail(kErrorInvalidPrinterName);
  // Stores the spelling from the printer list, so choosing "label" for a printer named "Label"
  // makes "Label" the default. On either failure above, the former default stays.
  s_->defaultPrinter = printer->name;
  return true;
}

}  // namespace quorrel
