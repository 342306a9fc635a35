// The table of open ports that each transport keeps.
//
// A port number is a 1-based position in the table at the time it is used;
// 0 stands for the last entry.  Opening appends and returns the new count;
// closing a serial, USB or network port erases its entry, so later ports move
// one place toward the front.  The tables are plain process-wide objects and
// take no lock.
#ifndef TAVIK_CORE_PORT_TABLE_H
#define TAVIK_CORE_PORT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik {

template <typename Record>
class PortTable {
public:
    // Appends a copy of the record and returns its port number.
    int add(const Record& record) {
        entries_.push_back(record);
        return static_cast<int>(entries_.size());
    }

    // The entry a port number designates, or nullptr for an unknown port.
    // Negative numbers designate nothing.
    Record* find(std::int64_t port) {
        const std::size_t index = indexOf(port);
        return index == npos ? nullptr : &entries_[index];
    }

    // Erases the entry a port number designates; false for an unknown port.
    bool remove(std::int64_t port) {
        const std::size_t index = indexOf(port);
        if (index == npos) return false;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }   // frees the records, closes nothing

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t indexOf(std::int64_t port) const {
        const std::int64_t count = static_cast<std::int64_t>(entries_.size());
        if (port < 0 || port > count || count == 0) return npos;
        if (port == 0) port = count;
        return static_cast<std::size_t>(port - 1);
    }

    std::vector<Record> entries_;
};

}  // namespace tavik

#endif
