// Result codes that callers of the port library see, by operation family.
// The same number can mean different things in different operations; each
// family's meaning is documented where the caller looks (tavik.h).
#ifndef TAVIK_CORE_RESULT_CODES_H
#define TAVIK_CORE_RESULT_CODES_H

namespace tavik {
// Filled in by each transport and by the command helpers as they are built;
// keep one named constant per code here.
}  // namespace tavik

#endif
