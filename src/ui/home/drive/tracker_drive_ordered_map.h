#pragma once

// The map the tracker drive keeps its per-fixture and per-tracker state in. Order is behaviour
// here (fixtures are written in the order they were first driven, trackers in the order they
// first moved), so entries keep the place of their first insertion, as the project's maps do;
// overwriting an entry does not move it. Lookups in a map of more than a few entries go through a
// hash index so that a tick over a hundred fixtures stays linear.

#include "core/keyed_hash.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bl::home {

// A value drawn once for each change of any OrderedMap: no two changes, of one map or of two, share it.
inline std::uint64_t next_ordered_map_version()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Versioned: the map keeps a version (below), for a reader that remembers pointers into it.
template <typename K, typename V, bool Versioned = false>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    OrderedMap() = default;
    OrderedMap(const OrderedMap& other) : items_(other.items_), index_(other.index_) {}
    OrderedMap(OrderedMap&& other) noexcept : items_(std::move(other.items_)), index_(std::move(other.index_))
    {
        other.changed();
    }
    OrderedMap& operator=(const OrderedMap& other)
    {
        items_ = other.items_;
        index_ = other.index_;
        changed();
        return *this;
    }
    OrderedMap& operator=(OrderedMap&& other) noexcept
    {
        items_ = std::move(other.items_);
        index_ = std::move(other.index_);
        changed();
        other.changed();
        return *this;
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear()
    {
        changed();
        items_.clear();
        index_.clear();
    }

    // Versioned only: drawn anew by every access that could change the map or what it holds (any
    // non-const one, whether it changed anything or not) and by every copy or move into it. While it
    // stays the same, pointers into the values found through const access stay good.
    std::uint64_t version() const
    {
        static_assert(Versioned);
        return version_;
    }

    // Iteration hands out the pairs in insertion order; change values only, never keys.
    iterator begin()
    {
        changed();
        return items_.begin();
    }
    iterator end()
    {
        changed();
        return items_.end();
    }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    bool contains(const K& key) const { return place_of(key) != NPOS; }

    V* find(const K& key)
    {
        changed();
        const std::size_t at = place_of(key);
        return at == NPOS ? nullptr : &items_[at].second;
    }
    const V* find(const K& key) const
    {
        const std::size_t at = place_of(key);
        return at == NPOS ? nullptr : &items_[at].second;
    }

    // The entry for key, appended with a default value when absent.
    V& operator[](const K& key)
    {
        changed();
        if (const std::size_t at = place_of(key); at != NPOS)
            return items_[at].second;
        items_.emplace_back(key, V{});
        if (items_.size() == SCANNED + 1)
            build_index();
        else if (items_.size() > SCANNED)
            index_.emplace(key, items_.size() - 1);
        return items_.back().second;
    }

    // The same, trying first the place the caller remembers for key (checked against the key found
    // there); the place found is left in hint.
    V* find(const K& key, std::size_t& hint)
    {
        changed();
        if (hint < items_.size() && items_[hint].first == key)
            return &items_[hint].second;
        const std::size_t at = place_of(key);
        if (at == NPOS)
            return nullptr;
        hint = at;
        return &items_[hint].second;
    }
    V& set(const K& key, V value, std::size_t& hint)
    {
        if (V* slot = find(key, hint)) {
            *slot = std::move(value);
            return *slot;
        }
        hint = items_.size();
        return set(key, std::move(value));
    }

    // Inserts at the end or overwrites in place.
    V& set(const K& key, V value)
    {
        V& slot = (*this)[key];
        slot = std::move(value);
        return slot;
    }

    bool erase(const K& key)
    {
        changed();
        const std::size_t pos = place_of(key);
        if (pos == NPOS)
            return false;
        // Out of the index while the key, which may be the entry's own, is still there.
        if (items_.size() > SCANNED)
            index_.erase(key);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        if (items_.size() <= SCANNED) {
            index_.clear();
            return true;
        }
        for (std::size_t i = pos; i < items_.size(); ++i)
            index_[items_[i].first] = i;
        return true;
    }

    // Drops every entry `drop(entry)` answers true for, asked once per entry in order; the rest
    // keep their order. One pass and one rebuild of the index, where erasing the keys one by one
    // would move every later entry and its place in the index for each. The number dropped.
    template <typename Drop>
    std::size_t erase_if(Drop drop)
    {
        changed();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (drop(std::as_const(items_[i])))
                continue;
            if (kept != i)
                items_[kept] = std::move(items_[i]);
            ++kept;
        }
        const std::size_t dropped = items_.size() - kept;
        if (dropped == 0)
            return 0;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
        if (items_.size() > SCANNED)
            build_index();
        else
            index_.clear();
        return dropped;
    }

    std::vector<K> keys() const
    {
        std::vector<K> out;
        out.reserve(items_.size());
        for (const auto& [k, v] : items_)
            out.push_back(k);
        return out;
    }

    bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

private:
    static constexpr std::size_t NPOS = static_cast<std::size_t>(-1);
    // A few entries (a fixture's beam attributes, a show's trackers) are compared in place: the
    // entries are side by side, where the index would hash the key and visit a bucket and a node.
    // The index is kept only above that size (empty at or below it), so that a small map, made
    // anew for every push of the trackers' positions, allocates nothing for it.
    static constexpr std::size_t SCANNED = 8;
    void build_index()
    {
        index_.clear();
        index_.reserve(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i)
            index_.emplace(items_[i].first, i);
    }
    std::size_t place_of(const K& key) const
    {
        if (items_.size() <= SCANNED) {
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (items_[i].first == key)
                    return i;
            return NPOS;
        }
        auto it = index_.find(key);
        return it == index_.end() ? NPOS : it->second;
    }

    void changed()
    {
        if constexpr (Versioned)
            version_ = next_ordered_map_version();
    }

    std::vector<value_type> items_;
    // Text keys (ids and names from files) through the keyed hash; others, point indices, as they are.
    using Hash = std::conditional_t<std::is_convertible_v<const K&, std::string_view>, KeyedHash, std::hash<K>>;
    std::unordered_map<K, std::size_t, Hash> index_;
    std::uint64_t version_ = Versioned ? next_ordered_map_version() : 0;
};

}  // namespace bl::home
