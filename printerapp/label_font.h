// A small bitmap font of the application's own: 5 x 7 dots a character,
// capital letters, digits and common punctuation (small letters are drawn
// as capitals; other characters as a hollow box).
#pragma once

namespace lumbrelapp {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Row r (0 at the top) of character c: bit 4 is the leftmost column.
unsigned char GlyphRow(char c, int r);

}  // namespace lumbrelapp
