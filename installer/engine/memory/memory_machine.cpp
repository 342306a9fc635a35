// The in-memory Windows machine used by the tests: its construction, the
// system information it reports, and the record of calls made to it.  Each
// service lives in a file of its own beside this one.
#include "machine_state.h"

#include <map>
#include <memory>

namespace quorrel {

using namespace memory;

// ---------- machine ----------

MemoryMachine::MemoryMachine() : s_(std::make_unique<State>()) {
  // The starting directory has to be known from the outset, or CopyFileA into it would fail with
  // kErrorPathNotFound.
  s_->directories.insert(Lower(s_->currentDirectory));
  for (const char* env : {"Windows NT x86", "Windows x64"}) {
    const std::string dir = DriverDirectory(env);
    // AddDirectories adds only parents, so the driver directory and its "3" folder, where
    // AddPrinterDriverA puts its copies, are inserted by name.
    s_->directories.insert(Lower(dir));
    s_->directories.insert(Lower(dir + "\\3"));
    s_->AddDirectories(dir);
  }
  // These keys start without values, so opening them succeeds on a new machine and listing them
  // finds nothing.
  s_->MakeKey("HARDWARE\\DEVICEMAP");
  s_->MakeKey(std::string(kDeviceClassesKey));
}

MemoryMachine::~MemoryMachine() = default;

void MemoryMachine::SetNativeArchitecture(std::uint16_t architecture) {
  s_->architecture = architecture;
}

void MemoryMachine::SetVersion(std::uint32_t major, std::uint32_t minor) {
  s_->major = major;
  s_->minor = minor;
}

void MemoryMachine::SetVersionQueryFails(bool fails) { s_->versionFails = fails; }

void MemoryMachine::SetUiLanguage(LangId language) { s_->language = language; }

const std::vector<std::string>& MemoryMachine::Calls() const { return s_->calls; }

const std::vector<std::string>& MemoryMachine::DebugOutput() const {
  return s_->debugOutput;
}

// ---------- System: information and output ----------

std::uint16_t MemoryMachine::GetNativeProcessorArchitecture() {
  s_->Log("GetNativeSystemInfo");
  return s_->architecture;
}

bool MemoryMachine::GetVersionExA(OsVersionInfo& info) {
  s_->Log("GetVersionExA");
  // The caller must set info.size to 148 before the call. Any other size gives the same error as a
  // forced failure, and info is left unchanged.
  if (s_->versionFails || info.size != 148) return s_->Fail(kErrorInvalidParameter);
  info.majorVersion = s_->major;
  info.minorVersion = s_->minor;
  // The build follows from the major version alone: 10 gives 19045 and any other gives 9600,
  // whatever the minor version.
  info.buildNumber = s_->major == 10 ? 19045 : 9600;
  info.platformId = 2;
  return true;
}

LangId MemoryMachine::GetUserDefaultUILanguage() { return s_->language; }

// Fail stores this value and a successful call such as CopyFileA does not clear it, so it has
// meaning only right after a failure.
std::uint32_t MemoryMachine::GetLastError() { return s_->lastError; }

std::string MemoryMachine::FormatMessageA(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> kTexts = {
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {87, "The parameter is incorrect.\r\n"},
      {1722, "The RPC server is unavailable.\r\n"},
      {1796, "The specified port is unknown.\r\n"},
      {1797, "The printer driver is unknown.\r\n"},
      {1801, "The printer name is invalid.\r\n"},
      {1802, "The printer already exists.\r\n"},
      {1805, "The environment specified is invalid.\r\n"},
  };
  auto it = kTexts.find(code);
  // A code without a text gives an empty string, as 32 does, so callers need wording of their own
  // for that case.
  return it == kTexts.end() ? std::string() : it->second;
}

void MemoryMachine::OutputDebugStringA(const char* text) {
  s_->debugOutput.push_back(Text(text));
}

}  // namespace quorrel
