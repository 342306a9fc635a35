// The table lock on Windows: a slim reader/writer lock in place, taken
// exclusively.  It needs neither memory nor clean-up.
#include "platform/lock.h"

#include <windows.h>

#include <new>

namespace tavik::platform {
namespace {

static_assert(sizeof(SRWLOCK) <= Lock::kStateSize, "an SRW lock must fit in a Lock");
static_assert(alignof(SRWLOCK) <= alignof(std::max_align_t), "an SRW lock must fit in a Lock");

SRWLOCK* srwIn(unsigned char* state) {
    return std::launder(reinterpret_cast<SRWLOCK*>(state));
}

}  // namespace

Lock::Lock() noexcept {
    InitializeSRWLock(new (state_) SRWLOCK);
}

Lock::~Lock() = default;

void Lock::lock() noexcept {
    AcquireSRWLockExclusive(srwIn(state_));
}

void Lock::unlock() noexcept {
    ReleaseSRWLockExclusive(srwIn(state_));
}

}  // namespace tavik::platform
