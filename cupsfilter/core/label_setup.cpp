// The set-up lines at the head of every page's label job: the label's size,
// how the printer finds the next label and what it does with a printed one,
// speed, density and print direction.  Each page repeats them in full, so
// that every page is a label job of its own.
#include "label_core.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A length in thousandths of an inch written in inches with three decimals,
// as GAP, BLINE and OFFSET take it: 120 gives "0.120".
struct Inches {
  char text[16];
  explicit Inches(int thousandths) {
    snprintf(text, sizeof text, "%s%d.%03d", thousandths < 0 ? "-" : "",
             abs(thousandths) / 1000, abs(thousandths) % 1000);
  }
};

}  // namespace

int LabelDots(int hundredthsOfMm, int dpi) {
  const long long half = hundredthsOfMm < 0 ? -1270 : 1270;
  const long long dots = (static_cast<long long>(hundredthsOfMm) * dpi + half) / 2540;
  return static_cast<int>(dots);
}

int FormatLabelSetup(const LabelSettings &s, char *out, size_t size) {
  const Inches gap(s.gapHeight), offset(s.stopOffset);
  char tracking[40];
  switch (s.tracking) {
    case kTrackBlackMark:
      snprintf(tracking, sizeof tracking, "BLINE %s,0.000", gap.text);
      break;
    case kTrackContinuous:
      snprintf(tracking, sizeof tracking, "GAP 0,0");
      break;
    default:
      snprintf(tracking, sizeof tracking, "GAP %s,0.000", gap.text);
      break;
  }

  const int mode = s.labelMode;
  const char *peel = mode == kModePeel ? "ON" : "OFF";
  const char *cutter = mode == kModeCut ? "1" : mode == kModeCutEnd ? "BATCH" : "OFF";
  const bool tear = mode != kModePeel && mode != kModeCut && mode != kModeCutEnd;

  return snprintf(out, size,
                  "SIZE %dmm,%dmm\r\n"
                  "%s\r\n"
                  "SPEED %d\r\n"
                  "DENSITY %d\r\n"
                  "DIRECTION %d,0\r\n"
                  "REFERENCE %d,%d\r\n"
                  "OFFSET %s\r\n"
                  "SHIFT 0\r\n"
                  "SET PEEL %s\r\n"
                  "SET CUTTER %s\r\n"
                  "SET PARTIAL_CUTTER OFF\r\n"
                  "SET TEAR %s\r\n"
                  "CLS\r\n",
                  s.widthMm, s.heightMm, tracking, s.speed, s.density,
                  s.direction == 1 ? 1 : 0, 0, 0, offset.text, peel, cutter,
                  tear ? "ON" : "OFF");
}
