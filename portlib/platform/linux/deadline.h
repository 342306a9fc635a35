// When a timed wait of the Linux layer stops waiting, and how long a poll()
// may wait for it.  The time left is always rounded up to whole
// milliseconds, so that no wait ends before its deadline.
#ifndef TAVIK_PLATFORM_LINUX_DEADLINE_H
#define TAVIK_PLATFORM_LINUX_DEADLINE_H

#include <chrono>
#include <cstdint>
#include <limits>

namespace tavik::platform {

// A point in time, or never.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    static Deadline never() { return Deadline(); }

    // `ms` or `us` from now; a span of more than a century (a per-byte
    // time-out of days times a long transfer) is taken as none, where the
    // clock would overflow.
    static Deadline after(std::uint64_t ms) {
        return ms > kCenturyMs ? never() : Deadline(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
    }
    static Deadline afterMicroseconds(std::uint64_t us) {
        return us / 1000 > kCenturyMs ? never()
                                       : Deadline(std::chrono::microseconds(static_cast<std::int64_t>(us)));
    }

    bool passed() const { return !never_ && Clock::now() >= at_; }

    // The sooner of the two.
    Deadline sooner(const Deadline& other) const {
        if (never_) return other;
        if (other.never_) return *this;
        return at_ <= other.at_ ? *this : other;
    }

    // Milliseconds left, rounded up so that a wait of that length does not
    // end before the deadline, and at most `cap` (also when there is none).
    int msLeft(int cap) const {
        if (never_) return cap;
        const auto left = at_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > cap ? cap : static_cast<int>(ms);
    }

    // The time-out for poll(): the milliseconds left, or -1 for none.
    int pollMs() const { return never_ ? -1 : msLeft(std::numeric_limits<int>::max()); }

private:
    static constexpr std::uint64_t kCenturyMs = 100ULL * 366 * 24 * 3600 * 1000;

    Deadline() = default;
    explicit Deadline(Clock::duration span) : never_(false), at_(Clock::now() + span) {}

    bool never_ = true;
    Clock::time_point at_{};
};

}  // namespace tavik::platform

#endif
