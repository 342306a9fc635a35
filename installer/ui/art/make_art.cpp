// Writes the logo bitmap and the window icon that the resource script embeds.
//   make_art LOGO.bmp ICON.ico
#include <cstdio>

#include "art.h"

static bool WriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LOGO.bmp ICON.ico\n", argv[0]);
    return 2;
  }
  if (!WriteFile(argv[1], quorrel_art::MakeLogoBmp())) return 1;
  if (!WriteFile(argv[2], quorrel_art::MakeIcon())) return 1;
  return 0;
}
