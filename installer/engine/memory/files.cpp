// The machine's file system: files by path, ignoring letter case, under
// drive-letter paths; copying, deleting, and handles that write to a file or
// to a USB printer's device.
#include "machine_state.h"

#include <algorithm>
#include <vector>

namespace quorrel {

using namespace memory;

// Settles a path into one of four forms before the trailing backslashes go. With the current
// directory "C:\Setup", "a/b.txt" becomes "C:\Setup\a\b.txt", "\x" becomes "C:\x", and an empty
// path becomes "C:\Setup". The trimming stops at three characters so that "C:\" keeps its
// backslash. Letter case is kept, so callers must apply Lower before using the result as a key,
// and "." or ".." parts are not resolved.
std::string MemoryMachine::State::FullPath(std::string path) const {
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.size() >= 2 && path[1] == ':') {
    // absolute with a drive
  } else if (path.rfind("\\\\", 0) == 0) {
    // device or network path
  } else if (!path.empty() && path[0] == '\\') {
    path = currentDirectory.substr(0, 2) + path;
  } else {
    path = currentDirectory + "\\" + path;
  }
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

void MemoryMachine::State::AddDirectories(const std::string& path) {
  // Climbs to the root: "C:\a\b.txt" adds "c:\a" and "c:", and the loop ends because "c:" has no
  // parent. The path itself is not added, so callers that mean a directory insert it themselves.
  for (std::string dir = ParentOf(path); !dir.empty(); dir = ParentOf(dir)) {
    directories.insert(Lower(dir));
  }
}

bool MemoryMachine::State::DirectoryExists(const std::string& fullPath) const {
  // A bare drive counts as present for every letter, since the parent of "D:\x.txt" is "D:", which
  // may not have been added.
  return directories.count(Lower(fullPath)) != 0 ||
         (fullPath.size() == 2 && fullPath[1] == ':');
}

void MemoryMachine::State::PutFile(const std::string& fullPath,
                                   const std::string& content) {
  // The key is lower case while File keeps the caller's spelling for FilesIn. An existing entry is
  // replaced whole, spelling included. The temporary File copies the content first, so content may
  // refer to the entry being replaced, as when CopyFileA copies a file onto itself.
  files[Lower(fullPath)] = File{fullPath, content};
  AddDirectories(fullPath);
}

// ---------- setting up and reading back ----------

void MemoryMachine::SetCurrentDirectory(const std::string& path) {
  // A relative path is resolved against the directory still in force, so "Sub" after "C:\Setup"
  // gives "C:\Setup\Sub".
  s_->currentDirectory = s_->FullPath(path);
  s_->directories.insert(Lower(s_->currentDirectory));
  s_->AddDirectories(s_->currentDirectory);
}

void MemoryMachine::AddFile(const std::string& path, const std::string& content) {
  s_->PutFile(s_->FullPath(path), content);
}

void MemoryMachine::AddPackageFiles(const std::string& folder,
                                    const std::vector<std::string>& names) {
  // Each file's content is its own name, so a copy under another path can still be traced to its
  // source.
  for (const std::string& name : names) AddFile(folder + "\\" + name, name);
  // With an empty list of names no AddFile call creates the folder, so it is added here.
  s_->directories.insert(Lower(s_->FullPath(folder)));
}

bool MemoryMachine::HasFile(const std::string& path) const {
  return s_->files.count(Lower(s_->FullPath(path))) != 0;
}

std::string MemoryMachine::FileContent(const std::string& path) const {
  auto it = s_->files.find(Lower(s_->FullPath(path)));
  // A missing file and an empty one both give an empty string; HasFile tells them apart.
  return it == s_->files.end() ? std::string() : it->second.content;
}

void MemoryMachine::RemoveFile(const std::string& path) {
  s_->files.erase(Lower(s_->FullPath(path)));
}

std::vector<std::string> MemoryMachine::FilesIn(const std::string& folder) const {
  const std::string dir = Lower(s_->FullPath(folder));
  std::vector<std::string> names;
  for (const auto& [key, file] : s_->files) {
    // Keys and dir are both lower case, so they compare directly, and only direct children match.
    // The name returned has the spelling stored in the file.
    if (ParentOf(key) == dir) names.push_back(LeafOf(file.path));
  }
  // The map is ordered by lower-case key, but the result is sorted by actual spelling, so "B.dll"
  // comes before "a.dll".
  std::sort(names.begin(), names.end());
  return names;
}

void MemoryMachine::FailCopyTo(const std::string& path) {
  s_->failingCopyTargets.insert(Lower(s_->FullPath(path)));
}

int MemoryMachine::OpenFileHandles() const {
  return static_cast<int>(s_->openFiles.size());
}

// ---------- System ----------

std::string MemoryMachine::GetCurrentDirectoryA() { return s_->currentDirectory; }

bool MemoryMachine::PathFileExistsA(const char* path) {
  s_->Log("PathFileExistsA", path);
  const std::string full = s_->FullPath(Text(path));
  return s_->files.count(Lower(full)) != 0 || s_->DirectoryExists(full);
}

bool MemoryMachine::DeleteFileA(const char* path) {
  s_->Log("DeleteFileA", path);
  // Directories are not in this map, so a directory's path fails here as a missing file does.
  if (s_->files.erase(Lower(s_->FullPath(Text(path)))) == 0) {
    return s_->Fail(kErrorFileNotFound);
  }
  return true;
}

bool MemoryMachine::CopyFileA(const char* from, const char* to, bool failIfExists) {
  s_->Log("CopyFileA", (Text(from) + " -> " + Text(to)).c_str());
  const std::string source = s_->FullPath(Text(from));
  const std::string target = s_->FullPath(Text(to));
  // The order of the checks decides which error a caller sees: a missing source is reported before
  // a missing target folder, then a copy set to fail, and last a target that exists.
  auto it = s_->files.find(Lower(source));
  if (it == s_->files.end()) return s_->Fail(kErrorFileNotFound);
  if (!s_->DirectoryExists(ParentOf(target))) return s_->Fail(kErrorPathNotFound);
  if (s_->failingCopyTargets.count(Lower(target))) return s_->Fail(kErrorAccessDenied);
  if (failIfExists && s_->files.count(Lower(target))) return s_->Fail(kErrorFileExists);
  s_->PutFile(target, it->second.content);
  return true;
}

Handle MemoryMachine::CreateFileA(const char* path, std::uint32_t access,
                                  std::uint32_t share, std::uint32_t disposition,
                                  std::uint32_t /*flags*/) {
  s_->Log("CreateFileA", path);
  const std::string text = Text(path);
  // Device paths are looked up first and as given, because they have no entry among the files and
  // would otherwise fail as missing.
  if (State::UsbDevice* device = s_->FindUsb(text)) {
    if (!device->present) {
      s_->Fail(kErrorFileNotFound);
      return kInvalidHandle;
    }
    if (device->openFails) {
      s_->Fail(kErrorAccessDenied);
      return kInvalidHandle;
    }
    // An open with share 0 fails while another handle to the same device is held, so the first
    // must be closed before such an open is repeated.
    for (const auto& [handle, open] : s_->openFiles) {
      if (open == Lower(text) && share == 0) {
        s_->Fail(kErrorSharingViolation);
        return kInvalidHandle;
      }
    }
    const Handle handle = s_->NewHandle();
    // WriteFile hands this text back to FindUsb to tell a device handle from a file handle.
    s_->openFiles[handle] = Lower(text);
    return handle;
  }
  const std::string full = s_->FullPath(text);
  if (disposition == kOpenExisting && !s_->files.count(Lower(full))) {
    s_->Fail(kErrorFileNotFound);
    return kInvalidHandle;
  }
  if (disposition != kOpenExisting && !s_->DirectoryExists(ParentOf(full))) {
    s_->Fail(kErrorPathNotFound);
    return kInvalidHandle;
  }
  // CREATE_ALWAYS empties a file that exists; the other dispositions keep it.
  if (!s_->files.count(Lower(full)) || disposition == kCreateAlways) s_->PutFile(full, "");
  (void)access;
  const Handle handle = s_->NewHandle();
  s_->openFiles[handle] = Lower(full);
  return handle;
}

bool MemoryMachine::WriteFile(Handle file, const void* data, std::uint32_t size,
                              std::uint32_t* written) {
  s_->Log("WriteFile");
  auto it = s_->openFiles.find(file);
  if (it == s_->openFiles.end()) return s_->Fail(kErrorInvalidHandle);
  const std::string bytes(static_cast<const char*>(data), size);
  // The device is looked up again on each write, so a printer that disappears after it was opened
  // makes the write fail.
  if (State::UsbDevice* device = s_->FindUsb(it->second)) {
    if (!device->present) return s_->Fail(kErrorFileNotFound);
    device->output += bytes;
  } else {
    // There is no file position: bytes go after what the file already holds, also when it was
    // opened with kOpenExisting.
    s_->files[it->second].content += bytes;
  }
  if (written) *written = size;
  return true;
}

bool MemoryMachine::CloseHandle(Handle handle) {
  s_->Log("CloseHandle");
  if (s_->openFiles.erase(handle) == 0) return s_->Fail(kErrorInvalidHandle);
  return true;
}

}  // namespace quorrel
