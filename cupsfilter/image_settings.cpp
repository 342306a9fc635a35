// The settings that choose how a page's grey becomes dots (Dither) and how
// its bitmap goes to the printer (Transfer).  Their values are the PPD's
// choice keywords, compared exactly.
#include "lumbrel.h"

#include <cstring>

namespace {

struct Keyword {
  const char *name;
  int16_t value;
};

const Keyword kDitherKeywords[] = {
    {"None", kDitherNone}, {"Ordered", kDitherOrdered}, {"Diffusion", kDitherDiffusion}};
const Keyword kTransferKeywords[] = {{"Full", kTransferFull}, {"Bands", kTransferBands}};

// Sets *field from the keyword's value; an unknown keyword leaves it.
template <size_t N>
void apply_keyword(const Keyword (&keywords)[N], const char *value, int16_t *field) {
  for (const Keyword &k : keywords) {
    if (strcmp(k.name, value) == 0) {
      *field = k.value;
      return;
    }
  }
}

}  // namespace

void SetImageDefaults(LabelDoc *doc) {
  doc->dither = kDitherNone;
  doc->transfer = kTransferFull;
}

void ApplyDitherKeyword(int16_t *dither, const char *value) {
  apply_keyword(kDitherKeywords, value, dither);
}

void ApplyTransferKeyword(int16_t *transfer, const char *value) {
  apply_keyword(kTransferKeywords, value, transfer);
}

void ApplyJobImageOptions(LabelDoc *doc, int num_options, cups_option_t *options) {
  // As for the other options, only the first of each name counts.
  bool dither_seen = false, transfer_seen = false;
  for (int i = 0; options && i < num_options; ++i) {
    const char *name = options[i].name;
    const char *value = options[i].value ? options[i].value : "";
    if (!name) continue;
    if (!dither_seen && strcmp(name, "Dither") == 0) {
      dither_seen = true;
      ApplyDitherKeyword(&doc->dither, value);
      WriteLog("doc->dither = %d", doc->dither);
    } else if (!transfer_seen && strcmp(name, "Transfer") == 0) {
      transfer_seen = true;
      ApplyTransferKeyword(&doc->transfer, value);
      WriteLog("doc->transfer = %d", doc->transfer);
    }
  }
}
