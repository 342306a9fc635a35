// The table lock on Linux: a pthread mutex in place.
#include "platform/lock.h"

#include <pthread.h>

#include <new>

namespace tavik::platform {
namespace {

static_assert(sizeof(pthread_mutex_t) <= Lock::kStateSize, "a mutex must fit in a Lock");
static_assert(alignof(pthread_mutex_t) <= alignof(std::max_align_t), "a mutex must fit in a Lock");

pthread_mutex_t* mutexIn(unsigned char* state) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(state));
}

}  // namespace

Lock::Lock() noexcept {
    // A default mutex needs no memory of its own: initialising cannot fail.
    pthread_mutex_init(new (state_) pthread_mutex_t, nullptr);
}

Lock::~Lock() {
    pthread_mutex_destroy(mutexIn(state_));
}

void Lock::lock() noexcept {
    pthread_mutex_lock(mutexIn(state_));
}

void Lock::unlock() noexcept {
    pthread_mutex_unlock(mutexIn(state_));
}

}  // namespace tavik::platform
