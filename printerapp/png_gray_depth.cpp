// Grey PNG files of 1, 2 or 4 bits a pixel.  PAPPL 1.3.1's PNG reader asks
// libpng for one byte a pixel with png_set_packing() alone, which keeps the
// values as they are (0 and 1 for a 1-bit file): the image comes out nearly
// all black.  It calls png_set_packing() at that one place, for files of
// fewer than 8 bits a pixel, grey or indexed, so this program's own
// png_set_packing() stands before libpng's and also asks libpng to scale grey
// values to 8 bits.  For an indexed file that changes nothing: PAPPL asks for
// its colours right after (png_set_palette_to_rgb, which sets the same
// expansion).
#include <dlfcn.h>

#include <cstdlib>

extern "C" {

struct png_struct_def;
using PngFn = void (*)(png_struct_def *);

void png_set_packing(png_struct_def *png) {
  static const PngFn packing = reinterpret_cast<PngFn>(dlsym(RTLD_NEXT, "png_set_packing"));
  static const PngFn expand_gray =
      reinterpret_cast<PngFn>(dlsym(RTLD_NEXT, "png_set_expand_gray_1_2_4_to_8"));
  if (!packing || !expand_gray) abort();
  packing(png);
  expand_gray(png);
}

}  // extern "C"
