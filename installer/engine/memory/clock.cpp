// The machine's clock: local time, sleeping, scheduled events, window timers
// and workers.  Time moves only when a test or the engine asks it to.
#include "machine_state.h"

#include <algorithm>
#include <utility>

namespace quorrel {

using namespace memory;

namespace {

// Days since 1970-01-01 of a civil date, and back.
long long DaysFromCivil(int y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years and 719468 the days from 0000-03-01 to 1970-01-01. For
  // 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing, so the last day of the era, 146096, gives year 399
  // and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

}  // namespace

// Moves the clock to `until`, running due events and, when asked, timers
// (events first when both are due at the same moment).
void MemoryMachine::State::RunClock(std::uint64_t until, bool fireTimers) {
  for (;;) {
    const bool eventDue = !events.empty() && events.begin()->first <= until;
    const Timer* best = nullptr;
    std::pair<Window, unsigned> bestKey{};
    if (fireTimers) {
      for (const auto& [key, timer] : timers) {
        if (timer.due > until) continue;
        if (!best || timer.due < best->due ||
            (timer.due == best->due && timer.order < best->order)) {
          best = &timer;
          bestKey = key;
        }
      }
    }
    if (!eventDue && !best) break;
    if (eventDue && (!best || events.begin()->first <= best->due)) {
      // An event whose time has passed runs at the present moment; the clock never moves back.
      now = std::max(now, events.begin()->first);
      // Taken out of the queue before the call, because an event may schedule others or sleep,
      // which enters RunClock again.
      auto event = std::move(events.begin()->second);
      events.erase(events.begin());
      event();
      continue;
    }
    // A late timer fires once, as queued timer messages coalesce.
    now = std::max(now, best->due);
    // The next tick counts from the present, and is set before the handler runs so that the
    // handler can still kill the timer. If a 500 ms timer fires at 500 and its handler sleeps 1200
    // ms, it fires next at 1700, then at 2200. A zero period counts as 1, or this loop would never
    // end.
    timers[bestKey].due = now + (best->period ? best->period : 1);
    auto handler = timerHandlers.find(bestKey.first);
    if (handler != timerHandlers.end() && handler->second) {
      // Calls a copy, since the handler may replace itself through SetTimerHandler while it runs.
      auto copy = handler->second;
      copy(bestKey.second);
    }
  }
  now = std::max(now, until);
}

// ---------- setting up and reading back ----------

void MemoryMachine::SetLocalTime(const SystemTime& time) { s_->baseTime = time; }

std::uint64_t MemoryMachine::Now() const { return s_->now; }

void MemoryMachine::At(std::uint64_t when, std::function<void()> event) {
  s_->events.emplace(when, std::move(event));
}

void MemoryMachine::Advance(std::uint64_t milliseconds) {
  // Timers that fall due here stay late until the next RunFor.
  s_->RunClock(s_->now + milliseconds, false);
}

void MemoryMachine::RunFor(std::uint64_t milliseconds) {
  s_->RunClock(s_->now + milliseconds, true);
}

void MemoryMachine::SetTimerHandler(Window window,
                                    std::function<void(unsigned)> handler) {
  s_->timerHandlers[window] = std::move(handler);
}

bool MemoryMachine::IsTimerRunning(Window window, unsigned id) const {
  return s_->timers.count({window, id}) != 0;
}

unsigned MemoryMachine::TimerPeriod(Window window, unsigned id) const {
  auto it = s_->timers.find({window, id});
  return it == s_->timers.end() ? 0 : it->second.period;
}

void MemoryMachine::SetWorkersDeferred(bool deferred) {
  s_->workersDeferred = deferred;
}

int MemoryMachine::PendingWorkers() const {
  return static_cast<int>(s_->pendingWorkers.size());
}

void MemoryMachine::RunPendingWorkers() {
  // Empties the list first, so work queued by a running worker waits for the next call.
  auto pending = std::move(s_->pendingWorkers);
  s_->pendingWorkers.clear();
  for (auto& work : pending) work();
}

const std::vector<std::uint32_t>& MemoryMachine::Sleeps() const { return s_->sleeps; }

// ---------- System ----------

void MemoryMachine::GetLocalTime(SystemTime& time) {
  const SystemTime& b = s_->baseTime;
  // The base time stands for clock 0, so the sum can pass midnight: 23:59:59.500 plus 1000 ms
  // gives 86400500, which becomes one more day and 500 ms.
  long long ms = ((static_cast<long long>(b.hour) * 60 + b.minute) * 60 + b.second) * 1000 +
                 b.milliseconds + static_cast<long long>(s_->now);
  long long days = DaysFromCivil(b.year, b.month, b.day) + ms / 86400000;
  ms %= 86400000;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  time.year = static_cast<std::uint16_t>(y);
  time.month = static_cast<std::uint16_t>(m);
  time.day = static_cast<std::uint16_t>(d);
  // Adding 11 keeps the value positive for days before 1970: day 0 gives 4, day -1 gives 3.
  time.dayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  time.hour = static_cast<std::uint16_t>(ms / 3600000);
  time.minute = static_cast<std::uint16_t>(ms / 60000 % 60);
  time.second = static_cast<std::uint16_t>(ms / 1000 % 60);
  time.milliseconds = static_cast<std::uint16_t>(ms % 1000);
}

void MemoryMachine::Sleep(std::uint32_t milliseconds) {
  s_->sleeps.push_back(milliseconds);
  // Scheduled events run during a sleep but window timers do not, as a sleeping thread handles no
  // messages.
  Advance(milliseconds);
}

void MemoryMachine::SetTimer(Window window, unsigned id, unsigned milliseconds) {
  s_->Log("SetTimer");
  // Setting a running timer again restarts its period and moves it behind others due at the same
  // moment.
  s_->timers[{window, id}] = State::Timer{milliseconds, s_->now + milliseconds,
                                          ++s_->timerOrder};
}

void MemoryMachine::KillTimer(Window window, unsigned id) {
  s_->Log("KillTimer");
  s_->timers.erase({window, id});
}

void MemoryMachine::StartWorker(std::function<void()> work) {
  s_->Log("StartWorker");
  if (s_->workersDeferred) {
    s_->pendingWorkers.push_back(std::move(work));
  } else {
    // Runs to its end before StartWorker returns.
    work();
  }
}

}  // namespace quorrel
