// A short mutual-exclusion lock for the library's process-wide tables.  It
// guards table changes and look-ups only and is never held across device or
// socket I/O.  One implementation per operating system
// (platform/<os>/lock_<os>.cpp): a slim reader/writer lock on Windows, a
// pthread mutex elsewhere, so the shipped DLL needs no thread library.
#ifndef TAVIK_PLATFORM_LOCK_H
#define TAVIK_PLATFORM_LOCK_H

#include <cstddef>

namespace tavik::platform {

class Lock {
public:
    Lock() noexcept;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() noexcept;
    void unlock() noexcept;

    // Room for the system's lock object, which lives in place.
    static constexpr std::size_t kStateSize = 64;

private:
    alignas(std::max_align_t) unsigned char state_[kStateSize];
};

// Holds a lock for the lifetime of a scope.
class Locked {
public:
    explicit Locked(Lock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~Locked() { lock_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Lock& lock_;
};

}  // namespace tavik::platform

#endif
