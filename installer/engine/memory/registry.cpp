// The machine's registry under HKEY_LOCAL_MACHINE: keys by path ignoring
// letter case, each with its values in the order they were first set.
#include "machine_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorrel {

using namespace memory;

// Drops trailing backslashes so that "A\B\" and "A\B" name one key. Case is kept, so lookups still
// need Lower.
std::string MemoryMachine::State::KeyPath(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

MemoryMachine::State::Key& MemoryMachine::State::MakeKey(const std::string& rawPath) {
  const std::string path = KeyPath(rawPath);
  // Creates every missing ancestor: "A\B\C" first adds "a\b" and "a". Because emplace leaves an
  // existing entry alone, a key keeps its values and the spelling it was first given.
  for (std::string p = ParentOf(path); !p.empty(); p = ParentOf(p)) {
    keys.emplace(Lower(p), Key{p, {}});
  }
  // Gives the existing key or the new one. The reference stays good while other keys are added,
  // since a std::map does not move its elements.
  return keys.emplace(Lower(path), Key{path, {}}).first->second;
}

std::vector<std::string> MemoryMachine::State::SubkeyNames(
    const std::string& lowerPath) const {
  std::vector<std::string> names;
  // The added backslash keeps "soft" from matching "software".
  const std::string prefix = lowerPath + "\\";
  // The map is sorted, so all keys below this one lie together from lower_bound on, and the loop
  // can stop at the first that lacks the prefix.
  for (auto it = keys.lower_bound(prefix);
       it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    // A further backslash marks a deeper key: below "a", the key "a\b" is listed and "a\b\c" is
    // not.
    if (it->first.find('\\', prefix.size()) == std::string::npos) {
      names.push_back(LeafOf(it->second.path));
    }
  }
  return names;
}

MemoryMachine::State::Key* MemoryMachine::State::OpenKey(Handle handle) {
  auto it = openKeys.find(handle);
  if (it == openKeys.end()) return nullptr;
  // A handle stores a path rather than a pointer, so when its key has been deleted the lookup
  // gives null instead of reaching a destroyed entry.
  auto key = keys.find(it->second);
  return key == keys.end() ? nullptr : &key->second;
}

// ---------- setting up and reading back ----------

void MemoryMachine::CreateRegistryKey(const std::string& key) { s_->MakeKey(key); }

void MemoryMachine::SetRegistryValue(const std::string& key,
                                     const std::string& name, std::uint32_t type,
                                     const std::string& bytes) {
  State::Key& k = s_->MakeKey(key);
  for (State::Value& value : k.values) {
    if (SameText(value.name, name)) {
      // Changing the value in place keeps its position, and so its index in RegEnumValueA.
      value.type = type;
      value.bytes = bytes;
      return;
    }
  }
  k.values.push_back({name, type, bytes});
}

void MemoryMachine::SetRegistryString(const std::string& key,
                                      const std::string& name,
                                      const std::string& value) {
  // String data is stored with its terminating zero, which counts in the size: "LPT1:" takes 6
  // bytes.
  SetRegistryValue(key, name, kRegSz, value + std::string(1, '\0'));
}

void MemoryMachine::SetRegistryDword(const std::string& key,
                                     const std::string& name,
                                     std::uint32_t value) {
  std::string bytes(4, '\0');
  // Lowest byte first, as Windows stores a DWORD: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  SetRegistryValue(key, name, kRegDword, bytes);
}

void MemoryMachine::DeleteRegistryValue(const std::string& key,
                                        const std::string& name) {
  auto it = s_->keys.find(Lower(State::KeyPath(key)));
  if (it == s_->keys.end()) return;
  auto& values = it->second.values;
  values.erase(std::remove_if(values.begin(), values.end(),
                              [&](const State::Value& v) { return SameText(v.name, name); }),
               values.end());
}

void MemoryMachine::DeleteRegistryKey(const std::string& key) {
  const std::string lower = Lower(State::KeyPath(key));
  for (auto it = s_->keys.begin(); it != s_->keys.end();) {
    // Takes the key and everything below it. The backslash in the prefix spares siblings: deleting
    // "a\b" leaves "a\bc".
    if (it->first == lower || it->first.rfind(lower + "\\", 0) == 0) {
      // erase returns the next entry; the old iterator can no longer be advanced.
      it = s_->keys.erase(it);
    } else {
      ++it;
    }
  }
}

bool MemoryMachine::HasRegistryKey(const std::string& key) const {
  return s_->keys.count(Lower(State::KeyPath(key))) != 0;
}

int MemoryMachine::OpenRegistryKeys() const {
  return static_cast<int>(s_->openKeys.size());
}

// ---------- System ----------

long MemoryMachine::RegOpenKeyExA(const char* subKey, std::uint32_t /*access*/,
                                  Handle& key) {
  s_->Log("RegOpenKeyExA", subKey);
  const std::string lower = Lower(State::KeyPath(Text(subKey)));
  // Registry calls return their error code directly and leave the last error alone. On failure the
  // caller's key is not changed.
  if (!s_->keys.count(lower)) return kErrorFileNotFound;
  key = s_->NewHandle();
  s_->openKeys[key] = lower;
  return kErrorSuccess;
}

long MemoryMachine::RegQueryValueExA(Handle key, const char* valueName,
                                     std::uint32_t* type, void* data,
                                     std::uint32_t* size) {
  s_->Log("RegQueryValueExA", valueName);
  State::Key* k = s_->OpenKey(key);
  if (!k) return kErrorInvalidHandle;
  for (const State::Value& value : k->values) {
    // A null name is treated as an empty one, so it finds the value stored under an empty name.
    if (!SameText(value.name, Text(valueName))) continue;
    if (type) *type = value.type;
    const auto needed = static_cast<std::uint32_t>(value.bytes.size());
    if (data) {
      // With a 6-byte value and *size of 4, nothing is copied, *size becomes 6 and kErrorMoreData
      // is returned. With null data the call succeeds and reports only type and size, so a caller
      // can ask for the size first.
      if (!size || *size < needed) {
        if (size) *size = needed;
        return kErrorMoreData;
      }
      std::memcpy(data, value.bytes.data(), needed);
    }
    if (size) *size = needed;
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

long MemoryMachine::RegEnumValueA(Handle key, std::uint32_t index, char* name,
                                  std::uint32_t* nameSize, std::uint32_t* type,
                                  void* data, std::uint32_t* dataSize) {
  s_->Log("RegEnumValueA");
  State::Key* k = s_->OpenKey(key);
  if (!k) return kErrorInvalidHandle;
  // Indexes follow the order in which values were first set; a caller counts up from 0 until this
  // code is returned.
  if (index >= k->values.size()) return kErrorNoMoreItems;
  const State::Value& value = k->values[index];
  // The name needs room for its terminating zero: "Port" needs *nameSize of at least 5, and on
  // success it is set to 4. Callers must therefore restore the size before each call, and nameSize
  // may not be null.
  if (*nameSize <= value.name.size()) return kErrorMoreData;
  std::memcpy(name, value.name.c_str(), value.name.size() + 1);
  *nameSize = static_cast<std::uint32_t>(value.name.size());
  if (type) *type = value.type;
  const auto needed = static_cast<std::uint32_t>(value.bytes.size());
  if (data && dataSize) {
    // By this point the name and type have already been written, even though the call then reports
    // too little room for the data.
    if (*dataSize < needed) {
      *dataSize = needed;
      return kErrorMoreData;
    }
    std::memcpy(data, value.bytes.data(), needed);
  }
  if (dataSize) *dataSize = needed;
  return kErrorSuccess;
}

long MemoryMachine::RegEnumKeyA(Handle key, std::uint32_t index, char* name,
                                std::uint32_t size) {
  s_->Log("RegEnumKeyA");
  auto it = s_->openKeys.find(key);
  if (it == s_->openKeys.end()) return kErrorInvalidHandle;
  // The list is built anew on each call, so adding or deleting subkeys during an enumeration
  // shifts the indexes. A handle whose key is gone, subkeys included, simply has no items.
  const std::vector<std::string> names = s_->SubkeyNames(it->second);
  if (index >= names.size()) return kErrorNoMoreItems;
  if (size <= names[index].size()) return kErrorMoreData;
  std::memcpy(name, names[index].c_str(), names[index].size() + 1);
  return kErrorSuccess;
}

long MemoryMachine::RegCloseKey(Handle key) {
  s_->Log("RegCloseKey");
  return s_->openKeys.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace quorrel
