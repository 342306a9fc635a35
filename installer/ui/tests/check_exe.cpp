// Static check of the shipped 32-bit program, run on the build machine:
//
//   check_exe Quorrel.exe
//
// Reads the PE file and checks that it is an i686 GUI program that imports
// only system DLLs (nothing has to be shipped beside it), and that its
// resources carry the manifest (administrator, supported systems, DPI
// awareness), the dialogs 100, 102 and 135 with every control of 135 where
// the dialog code expects it, icon 128, the 308 x 87 monochrome bitmap 141
// and string 101.  Prints one line per check; exit status 1 when any fails.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The whole program image, filled once by main before any check runs; the readers below index it
// by file offset, not by virtual address.
std::vector<std::uint8_t> g_file;
int g_failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++g_failures;
}

// Reads little-endian: the bytes 50 45 00 00 give 0x00004550. A read that would run past the end
// gives 0, so a truncated file shows up as a failed check. The top byte is cast first because
// shifting it as an int could reach the sign bit.
std::uint32_t U32(size_t at) {
  if (at + 4 > g_file.size()) return 0;
  return g_file[at] | (g_file[at + 1] << 8) | (g_file[at + 2] << 16) |
         (static_cast<std::uint32_t>(g_file[at + 3]) << 24);
}
std::uint16_t U16(size_t at) {
  if (at + 2 > g_file.size()) return 0;
  return static_cast<std::uint16_t>(g_file[at] | (g_file[at + 1] << 8));
}

// The field order matters, as main fills this by position from a section header that stores the
// same values in another order.
struct Section {
  std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};
std::vector<Section> g_sections;

// File offset of a relative virtual address; 0 when it is in no section.
size_t Offset(std::uint32_t rva) {
  // A section at address 0x1000 with raw offset 0x400 maps 0x1234 to 0x234 + 0x400 = 0x634. The
  // larger of the two sizes bounds the section, since file alignment can make the raw size exceed
  // the virtual size and uninitialised data can do the reverse.
  for (const Section& s : g_sections)
    if (rva >= s.virtualAddress && rva < s.virtualAddress + std::max(s.virtualSize, s.rawSize))
      return rva - s.virtualAddress + s.rawOffset;
  return 0;
}

// Windows ignores case in DLL names, so names are folded before they meet the lower-case list in
// CheckImports. The unsigned char cast is needed because tolower is undefined for negative values
// other than EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// UTF-16 (as the resources store it) to UTF-8.
std::string Utf8(const std::u16string& w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    std::uint32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size()) {
      // Joins a surrogate pair and consumes its second unit: D83D DE00 becomes 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes cover the Chinese captions: U+5B89 gives E5 AE 89.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- resources ----
size_t g_resourceBase = 0;  // file offset of the resource directory

// The offset is already a file offset, so callers pass it straight to U16 and U32. When found is
// false it must not be used as a position.
struct Blob {
  size_t offset = 0;
  std::uint32_t size = 0;
  bool found = false;
};

// The data of resource type/id in its first language.
Blob FindResource(std::uint32_t type, std::uint32_t id) {
  Blob blob;
  if (g_resourceBase == 0) return blob;
  size_t dir = g_resourceBase;
  const std::uint32_t path[2] = {type, id};
  // The resource tree has three levels: type, id and language. Each pass either descends into one
  // subdirectory or returns, and a level without a match ends the search with found still false.
  for (int level = 0; level < 3; ++level) {
    const unsigned named = U16(dir + 12), ids = U16(dir + 14);
    size_t entry = dir + 16;
    bool next = false;
    for (unsigned i = 0; i < named + ids; ++i, entry += 8) {
      const std::uint32_t name = U32(entry);
      // A set high bit means the entry is named by a string, which can't match a numeric id. The
      // language level skips this test and so takes its first entry.
      if (level < 2 && ((name & 0x80000000u) || name != path[level])) continue;
      const std::uint32_t target = U32(entry + 4);
      // Here the high bit marks a subdirectory, and the other 31 bits are an offset from the
      // resource base rather than from the current directory.
      if (target & 0x80000000u) {
        dir = g_resourceBase + (target & 0x7FFFFFFFu);
        next = true;
        break;
      }
      const size_t data = g_resourceBase + target;
      // Unlike the directory links, the data entry stores a relative virtual address, so it has to
      // go through the section table.
      blob.offset = Offset(U32(data));
      blob.size = U32(data + 4);
      blob.found = blob.offset != 0;
      return blob;
    }
    if (!next) return blob;
  }
  return blob;
}

// A sz_Or_Ord field of a dialog template; advances `at`.
std::u16string ReadSzOrOrd(size_t& at, int* ordinal = nullptr) {
  // A first word of 0xFFFF means an ordinal follows, four bytes in all, and the returned string is
  // empty. Otherwise the text runs to a zero word, which is skipped too; an empty string therefore
  // advances by two bytes.
  const std::uint16_t first = U16(at);
  if (first == 0xFFFF) {
    if (ordinal) *ordinal = U16(at + 2);
    at += 4;
    return u"";
  }
  std::u16string s;
  while (U16(at) != 0 && at < g_file.size()) {
    s += static_cast<char16_t>(U16(at));
    at += 2;
  }
  at += 2;
  return s;
}

struct DialogControl {
  std::uint32_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  int id = 0;
  std::string title;
};

struct Dialog {
  bool ok = false;
  std::uint32_t style = 0;
  int cx = 0, cy = 0;
  std::string title;
  int pointSize = 0;
  std::string face;
  std::vector<DialogControl> controls;
};

Dialog ReadDialog(std::uint32_t id) {
  Dialog d;
  const Blob blob = FindResource(5, id);
  if (!blob.found) return d;
  size_t at = blob.offset;
  if (U16(at) != 1 || U16(at + 2) != 0xFFFF) return d;  // DLGTEMPLATEEX only
  // The extended header puts the help id and extended style before the style, hence offset 12. The
  // control count follows at 16, then x and y, which are not checked, and the size at 22.
  d.style = U32(at + 12);
  const unsigned count = U16(at + 16);
  d.cx = static_cast<std::int16_t>(U16(at + 22));
  d.cy = static_cast<std::int16_t>(U16(at + 24));
  at += 26;
  ReadSzOrOrd(at);  // menu
  ReadSzOrOrd(at);  // class
  d.title = Utf8(ReadSzOrOrd(at));
  if (d.style & 0x40) {  // DS_SETFONT
    d.pointSize = U16(at);
    // Skips point size, weight, italic flag and character set together, six bytes, to reach the
    // face name. These fields exist only when the font style bit is set.
    at += 6;
    d.face = Utf8(ReadSzOrOrd(at));
  }
  for (unsigned i = 0; i < count; ++i) {
    // Each control starts on a four-byte boundary, so after a title ending at 0x1236 the next one
    // begins at 0x1238. Without this step every later field would be read from the wrong place.
    at = (at + 3) & ~static_cast<size_t>(3);
    DialogControl c;
    c.style = U32(at + 8);
    c.x = static_cast<std::int16_t>(U16(at + 12));
    c.y = static_cast<std::int16_t>(U16(at + 14));
    c.cx = static_cast<std::int16_t>(U16(at + 16));
    c.cy = static_cast<std::int16_t>(U16(at + 18));
    c.id = static_cast<std::int32_t>(U32(at + 20));
    at += 24;
    ReadSzOrOrd(at);  // class
    c.title = Utf8(ReadSzOrOrd(at));
    // A word gives the number of creation data bytes that follow it; with none, only the word
    // itself is skipped.
    at += 2 + U16(at);  // creation data
    d.controls.push_back(c);
  }
  // Parsing that ran beyond the resource means a count or length was misread, so the dialog counts
  // as malformed even though its controls were collected.
  d.ok = at <= blob.offset + blob.size;
  return d;
}

constexpr std::uint32_t kWsVisible = 0x10000000u;
constexpr std::uint32_t kWsGroup = 0x00020000u;

struct ExpectedControl {
  int id, x, y, cx, cy;
  bool visible, group;
};

// Template 135 in template order.
const ExpectedControl kConfigControls[] = {
    {1022, 7, 28, 183, 52, true, false},   {1002, 103, 66, 64, 9, true, true},
    {1003, 22, 42, 56, 9, true, false},    {1004, 22, 54, 64, 9, true, false},
    {1005, 103, 42, 64, 9, true, false},   {1006, 22, 66, 64, 9, true, false},
    {1007, 103, 54, 66, 9, true, false},   {1008, 9, 7, 181, 21, true, true},
    {1023, 104, 4, 107, 28, false, false}, {1009, 123, 17, 85, 9, false, true},
    {1010, 121, 8, 84, 9, false, false},   {1024, 7, 105, 183, 87, true, false},
    {1011, 103, 139, 51, 9, true, true},   {1012, 22, 139, 55, 9, true, false},
    {1013, 103, 125, 57, 9, true, false},  {1014, 22, 122, 49, 9, true, false},
    {1015, 136, 111, 51, 9, false, false}, {1016, 103, 154, 71, 9, true, false},
    {1017, 22, 154, 45, 9, true, false},   {1018, 13, 198, 105, 9, true, true},
    {1019, 203, 138, 55, 18, true, false}, {1020, 203, 169, 54, 19, true, false},
    {1027, 203, 107, 54, 19, true, false}, {1030, 11, 176, 171, 8, true, true},
    {1033, 13, 88, 64, 8, true, true},     {1034, 79, 88, 29, 10, true, true},
    {1035, 127, 88, 32, 10, true, false},  {1039, 209, 50, 43, 10, true, true},
    {1025, 203, 28, 54, 52, true, false},
};

void CheckConfigDialog() {
  const Dialog d = ReadDialog(135);
  Check(d.ok, "dialog 135 is present and well formed");
  if (!d.ok) return;
  Check(d.cx == 268 && d.cy == 215, "dialog 135 is 268 x 215 dialog units");
  Check(d.title == "安装配置", "dialog 135 caption is 安装配置 (" + d.title + ")");
  Check(d.face == "MS Shell Dlg" && d.pointSize == 9, "dialog 135 font is MS Shell Dlg 9");
  Check((d.style & 0x00C80080u) == 0x00C80080u,
        "dialog 135 has a modal frame, caption and system menu");
  Check(d.controls.size() == std::size(kConfigControls), "dialog 135 has 29 controls");
  // Controls are compared by position, because template order sets the tab order and the extent of
  // radio groups. One inserted control thus makes the rows after it fail as well; the common
  // length keeps both indexes in range when the counts differ.
  const size_t n = std::min(d.controls.size(), std::size(kConfigControls));
  for (size_t i = 0; i < n; ++i) {
    const ExpectedControl& e = kConfigControls[i];
    const DialogControl& c = d.controls[i];
    const bool visible = (c.style & kWsVisible) != 0;
    const bool group = (c.style & kWsGroup) != 0;
    Check(c.id == e.id && c.x == e.x && c.y == e.y && c.cx == e.cx && c.cy == e.cy &&
              visible == e.visible && group == e.group,
          "control " + std::to_string(e.id) + " at " + std::to_string(e.x) + "," +
              std::to_string(e.y) + " size " + std::to_string(e.cx) + "x" +
              std::to_string(e.cy) + (e.visible ? "" : ", hidden") +
              (e.group ? ", starts a group" : "") + " (found id " + std::to_string(c.id) + ")");
  }
  for (const DialogControl& c : d.controls)
    if (c.id == 1030)
      Check(c.title == "*说明：后缀字母“C”表示带切刀机型", "remark 1030 text is intact");
}

void CheckOtherResources() {
  const Dialog main = ReadDialog(102);
  Check(main.ok && main.cx == 488 && main.cy == 314 && main.controls.size() == 1 &&
            main.controls[0].id == 1026 && main.controls[0].title == "Quorrel V8.01" &&
            (main.style & 0x00C00000u) == 0,
        "dialog 102: 488 x 314 popup without caption holding static 1026");
  const Dialog about = ReadDialog(100);
  bool hasOk = false;
  for (const DialogControl& c : about.controls) hasOk |= c.id == 1;
  Check(about.ok && about.title == "关于 Quorrel" && hasOk, "dialog 100: About box with OK");

  Check(FindResource(14, 128).found, "icon group 128");
  // A bitmap resource lacks the 14-byte file header, so width, height and depth lie at 4, 8 and 14
  // instead of 18, 22 and 28 as in a .bmp file.
  const Blob bitmap = FindResource(2, 141);
  Check(bitmap.found && U32(bitmap.offset + 4) == 308 && U32(bitmap.offset + 8) == 87 &&
            U16(bitmap.offset + 14) == 1,
        "bitmap 141: 308 x 87, 1 bit per pixel");

  // String 101 is the sixth string of table block 7.
  const Blob strings = FindResource(6, 101 / 16 + 1);
  std::string about101;
  if (strings.found) {
    size_t at = strings.offset;
    // A block holds 16 strings without terminators, each a length word followed by that many
    // UTF-16 units. 101 % 16 is 5, so five strings are stepped over; an unused slot has length 0
    // and takes two bytes.
    for (int i = 0; i < 101 % 16; ++i) at += 2 + 2 * U16(at);
    std::u16string s;
    for (unsigned i = 0; i < U16(at); ++i) s += static_cast<char16_t>(U16(at + 2 + 2 * i));
    about101 = Utf8(s);
  }
  Check(about101 == "关于 Quorrel(&A)...", "string 101 is the About item (" + about101 + ")");

  const Blob manifest = FindResource(24, 1);
  // Stays empty when the manifest is absent, so each of the text searches below then fails too.
  // They match exact text, so a change of spacing or quotes in the manifest also fails them.
  std::string text;
  if (manifest.found)
    text.assign(g_file.begin() + manifest.offset, g_file.begin() + manifest.offset + manifest.size);
  Check(manifest.found, "manifest resource 1");
  Check(text.find("level=\"requireAdministrator\"") != std::string::npos,
        "manifest asks for administrator rights");
  const char* systems[][2] = {{"Vista", "e2011457-1546-43c5-a5fe-008deee3d3f0"},
                              {"7", "35138b9a-5d96-4fbd-8e2d-a2440225f93a"},
                              {"8", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38"},
                              {"8.1", "1f676c76-80e1-4239-95bb-83d0f6d0da78"},
                              {"10", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}};
  for (auto& s : systems)
    Check(text.find(std::string("<supportedOS Id=\"{") + s[1] + "}\"/>") != std::string::npos,
          std::string("manifest declares Windows ") + s[0]);
  Check(text.find(">true</dpiAware>") != std::string::npos, "manifest declares DPI awareness");
}

void CheckImports(size_t importDir) {
  static const char* const kSystemDlls[] = {
      "kernel32.dll", "user32.dll",  "gdi32.dll",    "comctl32.dll", "winspool.drv",
      "setupapi.dll", "shlwapi.dll", "shell32.dll",  "advapi32.dll", "msvcrt.dll",
      "ole32.dll",    "comdlg32.dll", "oleaut32.dll"};
  std::vector<std::string> names;
  // Import descriptors are 20 bytes with the name's address at 12, and a zero there ends the
  // table. A missing import directory arrives as 0, leaves the list empty and fails the next
  // check.
  for (size_t at = importDir; at != 0 && U32(at + 12) != 0; at += 20) {
    const size_t name = Offset(U32(at + 12));
    std::string dll;
    for (size_t i = name; name != 0 && i < g_file.size() && g_file[i] != 0; ++i)
      dll += static_cast<char>(g_file[i]);
    names.push_back(Lower(dll));
  }
  Check(!names.empty(), "imports found");
  for (const std::string& dll : names) {
    // The whole name must match, so linking against another system DLL fails here until it is
    // added to the list.
    const bool system = std::find(std::begin(kSystemDlls), std::end(kSystemDlls), dll) !=
                        std::end(kSystemDlls);
    Check(system, "imports only the system's own " + dll);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROGRAM.exe\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // A file that can't be opened leaves the buffer empty, which the size test below reports as not
  // being a PE file.
  g_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const size_t pe = U32(0x3C);
  if (g_file.size() < 0x40 || U32(pe) != 0x00004550u) {
    std::printf("FAIL: %s is not a PE file\n", argv[1]);
    return 1;
  }
  const size_t coff = pe + 4;
  const unsigned sections = U16(coff + 2);
  const size_t optional = coff + 20;
  const bool pe32 = U16(optional) == 0x10B;
  Check(U16(coff) == 0x14C && pe32, "i686 program (PE32, machine 0x14c)");
  Check(U16(optional + 68) == 2, "GUI subsystem");
  // The data directories start 16 bytes later in a 64-bit optional header. Choosing the offset by
  // format lets the remaining checks read a 64-bit file properly after the i686 check has failed.
  const size_t dirs = optional + (pe32 ? 96 : 112);
  for (unsigned i = 0; i < sections; ++i) {
    // The section table follows the optional header, whose size is stored at coff + 16; each
    // header takes 40 bytes. The table must be loaded before the first call of Offset, which would
    // otherwise return 0.
    const size_t s = optional + U16(coff + 16) + 40 * i;
    g_sections.push_back({U32(s + 12), U32(s + 8), U32(s + 20), U32(s + 16)});
  }
  // Directory entries are 8 bytes each: entry 1 holds the imports and entry 2, at dirs + 16, the
  // resources. The resource base must be set before the dialog and resource checks, as
  // FindResource finds nothing while it is 0.
  CheckImports(Offset(U32(dirs + 8)));
  g_resourceBase = Offset(U32(dirs + 16));
  Check(g_resourceBase != 0, "resource section present");
  CheckConfigDialog();
  CheckOtherResources();
  std::printf("%s\n", g_failures == 0 ? "all checks passed" : "some checks FAILED");
  return g_failures == 0 ? 0 : 1;
}
