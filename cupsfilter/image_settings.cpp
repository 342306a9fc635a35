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

void ApplyPpdImageOptions(LabelDoc *doc, ppd_file_t *ppd) {
  if (ppd_attr_t *a = ppdFindAttr(ppd, "DefaultDither", nullptr)) {
    const char *value = a->value ? a->value : "";
    WriteLog("ppdfile %s:%s", a->name, value);
    apply_keyword(kDitherKeywords, value, &doc->dither);
  }
  if (ppd_attr_t *a = ppdFindAttr(ppd, "DefaultTransfer", nullptr)) {
    const char *value = a->value ? a->value : "";
    WriteLog("ppdfile %s:%s", a->name, value);
    apply_keyword(kTransferKeywords, value, &doc->transfer);
  }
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
      apply_keyword(kDitherKeywords, value, &doc->dither);
      WriteLog("doc->dither = %d", doc->dither);
    } else if (!transfer_seen && strcmp(name, "Transfer") == 0) {
      transfer_seen = true;
      apply_keyword(kTransferKeywords, value, &doc->transfer);
      WriteLog("doc->transfer = %d", doc->transfer);
    }
  }
}
