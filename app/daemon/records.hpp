// The window manager's own record of each window, beside the model, all in one map: what the
// accessibility thread last described, where a window out of sight belongs, what was last
// asked of a window and the rest of its placement; plus the tolerance by which a reported
// frame counts as where it was put.
#pragma once

#include "core/geometry.hpp"
#include "core/model.hpp"
#include "core/rules.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pallwick::mac::daemon {

// The last description of a window, managed or not.
struct Known {
    WindowFacts facts;
    Rect frame;
    uint32_t pid = 0;
};

// A managed window that went out of sight, so that it comes back to its place.
struct Away {
    std::optional<Home> home;
    bool floating = false;
    std::optional<Rect> parked; // the frame to restore, when it was parked as it left

    friend bool operator==(const Away&, const Away&) = default;
};

// What was last asked of a window: a tile frame, shown where it is, or parked.
struct Applied {
    enum class Kind : uint8_t { Tiled, Shown, Parked };
    Kind kind = Kind::Shown;
    Rect rect; // the tile (Tiled) or the frame to restore (Parked)

    static Applied tiled(Rect r) { return {Kind::Tiled, r}; }
    static Applied shown() { return {Kind::Shown, {}}; }
    static Applied parked(Rect restore) { return {Kind::Parked, restore}; }

    friend bool operator==(const Applied&, const Applied&) = default;
};

// Every edge (left, top, right, bottom) within 2 points; sums in 64 bits.
bool near_equal(Rect a, Rect b);

// Moves that did not land yet: how many were sent again, and when the next may go.
struct Retry {
    uint8_t count = 0;
    std::chrono::steady_clock::time_point at;
};

// Where the last run had a window, until the window claims it.
struct LayoutHome {
    std::string monitor;
    std::size_t workspace = 0;
    bool floating = false;
};

// What the window manager keeps of a window while the model manages it; `forget` ends it
// whole when the model lets the window go.
struct Placement {
    std::optional<Applied> applied;
    std::optional<Rect> settled; // where it came to rest after a tile frame was sent
    std::optional<Retry> retry;
    std::optional<uint32_t> min_size_tries;
    bool verify = false;         // its frame is to be read back on the next check
    bool maximized = false;      // shown over its workspace's whole area
    bool open_maximized = false; // a rule maximises it once it is placed
    bool hidden_new = false;     // new and kept out of sight until it is focused
    bool settling = false;       // new: its tile is sent again once it has settled
    bool drifted = false;        // found off its tile at the last check
};

// Everything the window manager keeps of one window, from the first report to its end.
struct WindowRecord {
    std::optional<Known> known;
    std::optional<Away> away;
    std::optional<Rect> unparking; // on its way back from a parking spot to this frame
    std::optional<LayoutHome> layout_home;
    std::optional<uint64_t> focus_order; // higher is more recently focused
    bool unmanaged_logged = false;
    Placement placement;

    // A record with nothing in it goes: a new field must be named here, or a record holding
    // only that field would be dropped.
    bool empty() const {
        const Placement& p = placement;
        return !known && !away && !unparking && !layout_home && !focus_order && !unmanaged_logged &&
               !p.applied && !p.settled && !p.retry && !p.min_size_tries && !p.verify &&
               !p.maximized && !p.open_maximized && !p.hidden_new && !p.settling && !p.drifted;
    }
};

using WindowTable = std::unordered_map<WindowId, WindowRecord>;

namespace record_detail {

template <class M> struct MemberOf;
template <class C, class T> struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

// The field `Member` names, of the record or of its placement.
template <auto Member, class Record> auto& field(Record& record) {
    using Class = typename MemberOf<decltype(Member)>::Class;
    if constexpr (std::is_same_v<Class, Placement>)
        return record.placement.*Member;
    else
        return record.*Member;
}

// A record left with nothing in it goes, so the table holds only windows it knows something of.
inline void prune(WindowTable& table, WindowTable::iterator at) {
    if (at->second.empty()) table.erase(at);
}

} // namespace record_detail

// One field of every record, read and written as a map from window to value; a record is made
// on the first write and goes when its last field is emptied. Writing a field of another
// window may make a record, which invalidates iterators: collect first, then write.
template <auto Member> class RecordMap {
    using Optional = typename record_detail::MemberOf<decltype(Member)>::Type;

  public:
    using mapped_type = typename Optional::value_type;

    template <bool Const> class Iterator {
        using Base = std::conditional_t<Const, WindowTable::const_iterator, WindowTable::iterator>;
        using Value = std::conditional_t<Const, const mapped_type, mapped_type>;

      public:
        using difference_type = std::ptrdiff_t;
        using value_type = std::pair<const WindowId&, Value&>;
        using reference = value_type;
        using iterator_category = std::forward_iterator_tag;
        struct Arrow {
            value_type pair;
            const value_type* operator->() const { return &pair; }
        };

        Iterator() = default;
        Iterator(Base at, Base end) : at_(at), end_(end) { skip(); }
        value_type operator*() const {
            return {at_->first, *record_detail::field<Member>(at_->second)};
        }
        Arrow operator->() const { return Arrow{**this}; }
        Iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        Base base() const { return at_; }

      private:
        void skip() {
            while (at_ != end_ && !record_detail::field<Member>(at_->second))
                ++at_;
        }
        Base at_{};
        Base end_{};
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    using Map = std::unordered_map<WindowId, mapped_type>;

    explicit RecordMap(WindowTable& table) : table_(table) {}
    RecordMap(const RecordMap&) = delete;
    RecordMap& operator=(const RecordMap&) = delete;
    // Every window's value replaced by the map's.
    RecordMap& operator=(Map values) {
        clear();
        for (auto& [id, value] : values)
            insert_or_assign(id, std::move(value));
        return *this;
    }
    Map copy() const { return Map(begin(), end()); }
    friend bool operator==(const RecordMap& a, const Map& b) { return a.copy() == b; }

    iterator begin() { return {table_.begin(), table_.end()}; }
    iterator end() { return {table_.end(), table_.end()}; }
    const_iterator begin() const { return {std::as_const(table_).begin(), table_.cend()}; }
    const_iterator end() const { return {table_.cend(), table_.cend()}; }

    iterator find(WindowId id) {
        const auto at = table_.find(id);
        if (at == table_.end() || !record_detail::field<Member>(at->second)) return end();
        return {at, table_.end()};
    }
    const_iterator find(WindowId id) const {
        const auto at = table_.find(id);
        if (at == table_.cend() || !record_detail::field<Member>(at->second)) return end();
        return {at, table_.cend()};
    }
    bool contains(WindowId id) const { return find(id) != end(); }
    // Throws std::out_of_range when the window has none.
    mapped_type& at(WindowId id) {
        const auto found = find(id);
        if (found == end()) throw std::out_of_range("no such window record");
        return found->second;
    }
    const mapped_type& at(WindowId id) const {
        const auto found = find(id);
        if (found == end()) throw std::out_of_range("no such window record");
        return found->second;
    }
    // The value, made (value-initialised) when the window has none.
    mapped_type& operator[](WindowId id) {
        Optional& value = record_detail::field<Member>(table_[id]);
        if (!value) value.emplace();
        return *value;
    }
    void insert_or_assign(WindowId id, mapped_type value) {
        record_detail::field<Member>(table_[id]) = std::move(value);
    }
    // Leaves a value already there; true when it made one.
    template <class... Args> std::pair<iterator, bool> try_emplace(WindowId id, Args&&... args) {
        const auto at = table_.try_emplace(id).first;
        Optional& value = record_detail::field<Member>(at->second);
        const bool made = !value;
        if (made) value.emplace(std::forward<Args>(args)...);
        return {iterator(at, table_.end()), made};
    }
    std::pair<iterator, bool> emplace(WindowId id, mapped_type value) {
        return try_emplace(id, std::move(value));
    }
    std::size_t erase(WindowId id) {
        const auto at = table_.find(id);
        if (at == table_.end() || !record_detail::field<Member>(at->second)) return 0;
        record_detail::field<Member>(at->second).reset();
        record_detail::prune(table_, at);
        return 1;
    }
    void erase(iterator at) { erase(at.base()->first); }
    // Empties the field of every window for which `drop({id, value})` holds.
    template <class Pred> void erase_if(Pred drop) {
        for (auto at = table_.begin(); at != table_.end();) {
            auto& value = record_detail::field<Member>(at->second);
            if (value && drop(std::pair<const WindowId&, const mapped_type&>(at->first, *value)))
                value.reset();
            at = at->second.empty() ? table_.erase(at) : std::next(at);
        }
    }
    void clear() {
        erase_if([](const auto&) { return true; });
    }
    std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }
    bool empty() const { return begin() == end(); }

  private:
    WindowTable& table_;
};

// One flag of every record, read and written as the set of windows that have it.
template <auto Member> class RecordSet {
  public:
    class Iterator {
      public:
        using difference_type = std::ptrdiff_t;
        using value_type = WindowId;
        using reference = const WindowId&;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        Iterator(WindowTable::const_iterator at, WindowTable::const_iterator end)
            : at_(at), end_(end) {
            skip();
        }
        const WindowId& operator*() const { return at_->first; }
        Iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

      private:
        void skip() {
            while (at_ != end_ && !record_detail::field<Member>(at_->second))
                ++at_;
        }
        WindowTable::const_iterator at_{};
        WindowTable::const_iterator end_{};
    };

    using Set = std::unordered_set<WindowId>;

    explicit RecordSet(WindowTable& table) : table_(table) {}
    RecordSet(const RecordSet&) = delete;
    RecordSet& operator=(const RecordSet&) = delete;
    // Exactly the set's windows have the flag.
    RecordSet& operator=(const Set& ids) {
        clear();
        for (const WindowId id : ids)
            insert(id);
        return *this;
    }
    Set copy() const { return Set(begin(), end()); }
    friend bool operator==(const RecordSet& a, const Set& b) { return a.copy() == b; }

    Iterator begin() const { return {table_.cbegin(), table_.cend()}; }
    Iterator end() const { return {table_.cend(), table_.cend()}; }
    bool contains(WindowId id) const {
        const auto at = table_.find(id);
        return at != table_.end() && record_detail::field<Member>(at->second);
    }
    // True when the window did not have the flag.
    std::pair<Iterator, bool> insert(WindowId id) {
        const auto at = table_.try_emplace(id).first;
        bool& flag = record_detail::field<Member>(at->second);
        const bool made = !flag;
        flag = true;
        return {Iterator(at, table_.cend()), made};
    }
    std::size_t erase(WindowId id) {
        const auto at = table_.find(id);
        if (at == table_.end() || !record_detail::field<Member>(at->second)) return 0;
        record_detail::field<Member>(at->second) = false;
        record_detail::prune(table_, at);
        return 1;
    }
    template <class Pred> void erase_if(Pred drop) {
        for (auto at = table_.begin(); at != table_.end();) {
            bool& flag = record_detail::field<Member>(at->second);
            if (flag && drop(std::as_const(at->first))) flag = false;
            at = at->second.empty() ? table_.erase(at) : std::next(at);
        }
    }
    void clear() {
        erase_if([](WindowId) { return true; });
    }
    // The windows that had the flag, which none has afterwards.
    std::vector<WindowId> take() {
        std::vector<WindowId> taken(begin(), end());
        clear();
        return taken;
    }
    std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }
    bool empty() const { return begin() == end(); }

  private:
    WindowTable& table_;
};

using KnownMap = RecordMap<&WindowRecord::known>;

} // namespace pallwick::mac::daemon
