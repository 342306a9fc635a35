// The table of open ports that each transport keeps.
//
// A port number is a 1-based position in the table at the time it is used;
// 0 stands for the last entry.  Opening appends and returns the new count.
// Closing either erases the entry, so later ports move one place toward the
// front (serial, USB, network), or keeps it in place as a closed record that
// its number goes on designating (parallel).
//
// Calls from several threads at once are safe: a short lock guards every
// change and look-up and is never held while a record's device is in use.
// A look-up hands out a Hold on the record, which keeps the record and its
// system resources alive however the table changes meanwhile.  Closing takes
// the record out of use at once (no later look-up finds it open), but its
// resources are released only when the last Hold on it ends, so a descriptor
// or handle that another thread is still using is never closed under it and
// can never be reused for a device opened later.
#ifndef TAVIK_TRANSPORT_PORT_TABLE_H
#define TAVIK_TRANSPORT_PORT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/lock.h"

namespace tavik {

// What closing a port came to.
enum class CloseResult {
    Unknown,       // the number designates no open port; nothing changed
    Closed,        // closed (or, while another call still uses it, taken out
                   // of use and closed when that call ends)
    CloseFailed,   // taken out of use, but releasing its resources failed
};

// What a closed record keeps of its place in the table.
enum class ClosedRecords { Erase, KeepInPlace };

template <typename Record>
class PortTable {
    struct Slot;

public:
    // Releases a record's system resources; false when that failed.  Called
    // exactly once per record that was added and then closed, never with
    // the lock held.
    using Release = bool (*)(Record&);

    PortTable(Release release, ClosedRecords closed) : release_(release), closed_(closed) {}

    // Frees the records; closes nothing that they still hold.
    ~PortTable() {
        for (Slot* slot : entries_) delete slot;
    }

    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // Keeps one record in use.  An empty Hold designates nothing.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept
            : table_(std::exchange(other.table_, nullptr)), slot_(std::exchange(other.slot_, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                reset();
                table_ = std::exchange(other.table_, nullptr);
                slot_ = std::exchange(other.slot_, nullptr);
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { reset(); }

        explicit operator bool() const { return slot_ != nullptr; }
        // The record does not change while it is in the table, so it may be
        // read without the lock.
        const Record& operator*() const { return slot_->record; }
        const Record* operator->() const { return &slot_->record; }

        // Whether the record is still open, i.e. nobody has closed it since
        // this Hold was taken.
        bool open() const {
            if (slot_ == nullptr) return false;
            platform::Locked locked(table_->lock_);
            return slot_->open;
        }

        // Ends the hold now; the record's resources are released here when it
        // has been closed and this was the last hold on it.
        void reset() {
            if (slot_ != nullptr) table_->release(std::exchange(slot_, nullptr));
            table_ = nullptr;
        }

    private:
        friend class PortTable;
        Hold(PortTable* table, Slot* slot) : table_(table), slot_(slot) {}
        PortTable* table_ = nullptr;
        Slot* slot_ = nullptr;
    };

    // Appends a copy of the record and returns its port number.  Throws
    // std::bad_alloc, with the table unchanged, when there is no memory.
    int add(const Record& record) { return append(record, nullptr); }

    // As add, and puts a Hold on the new record in *hold, for a caller that
    // keeps addressing its own record whatever happens to the numbers.
    int add(const Record& record, Hold* hold) { return append(record, hold); }

    // A Hold on the open record that a port number designates; empty for an
    // unknown port (negative numbers designate nothing) or a closed record.
    Hold find(std::int64_t port) {
        platform::Locked locked(lock_);
        const std::size_t index = indexOf(port);
        if (index == npos || !entries_[index]->open) return Hold();
        Slot* slot = entries_[index];
        ++slot->users;
        return Hold(this, slot);
    }

    // Closes the open record that a port number designates, if `closable`
    // accepts it (a record it refuses stays as it is, as for an unknown port).
    template <typename Accept>
    CloseResult close(std::int64_t port, Accept closable) {
        Slot* slot = nullptr;
        {
            platform::Locked locked(lock_);
            const std::size_t index = indexOf(port);
            if (index == npos || !entries_[index]->open || !closable(entries_[index]->record)) {
                return CloseResult::Unknown;
            }
            slot = entries_[index];
            if (closed_ == ClosedRecords::Erase) {
                entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
            }
            slot->open = false;
            if (slot->users != 0) return CloseResult::Closed;   // the last Hold releases it
        }
        return finish(slot);
    }

    CloseResult close(std::int64_t port) {
        return close(port, [](const Record&) { return true; });
    }

    // Closes the record a Hold designates and ends the Hold.  Unknown when
    // another call closed the record first.
    CloseResult close(Hold&& hold) {
        Slot* slot = std::exchange(hold.slot_, nullptr);
        hold.table_ = nullptr;
        if (slot == nullptr) return CloseResult::Unknown;
        bool wasOpen = false;
        {
            platform::Locked locked(lock_);
            wasOpen = slot->open;
            if (wasOpen) {
                slot->open = false;
                if (closed_ == ClosedRecords::Erase) eraseSlot(slot);
            }
            // Another call still holds it: that call's Hold releases it.
            if (--slot->users != 0) return wasOpen ? CloseResult::Closed : CloseResult::Unknown;
        }
        const CloseResult result = finish(slot);
        return wasOpen ? result : CloseResult::Unknown;
    }

    // How many records the table holds (open ones only, where closed records
    // are erased).
    std::size_t size() const {
        platform::Locked locked(lock_);
        return entries_.size();
    }

private:
    struct Slot {
        explicit Slot(const Record& r) : record(r) {}
        Record record;
        unsigned users = 0;   // Holds on the record
        bool open = true;     // not closed yet
    };

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    int append(const Record& record, Hold* hold) {
        auto slot = std::make_unique<Slot>(record);
        platform::Locked locked(lock_);
        entries_.push_back(slot.get());
        Slot* added = slot.release();
        if (hold != nullptr) {
            ++added->users;
            *hold = Hold(this, added);
        }
        return static_cast<int>(entries_.size());
    }

    std::size_t indexOf(std::int64_t port) const {
        const std::int64_t count = static_cast<std::int64_t>(entries_.size());
        if (port < 0 || port > count || count == 0) return npos;
        if (port == 0) port = count;
        return static_cast<std::size_t>(port - 1);
    }

    // Takes a slot out of the table (with the lock held); a slot that is no
    // longer there stays out.
    void eraseSlot(Slot* slot) {
        for (std::size_t i = entries_.size(); i-- > 0;) {   // own records are usually last
            if (entries_[i] == slot) {
                entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }

    void release(Slot* slot) {
        {
            platform::Locked locked(lock_);
            if (--slot->users != 0 || slot->open) return;
        }
        finish(slot);
    }

    // Releases a closed record that nobody holds any more; no lock held.
    CloseResult finish(Slot* slot) {
        const bool released = release_(slot->record);
        if (closed_ == ClosedRecords::Erase) delete slot;
        return released ? CloseResult::Closed : CloseResult::CloseFailed;
    }

    Release release_;
    ClosedRecords closed_;
    mutable platform::Lock lock_;
    std::vector<Slot*> entries_;   // owned, in port-number order
};

}  // namespace tavik

#endif
