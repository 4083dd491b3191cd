#pragma once

// The member list of every JSON object in the system: members kept in insertion order (the order
// files are written in), found through a hash index once an object holds more than a few, so that
// a loop that looks up or adds one key per item costs what its items do, not their square. The
// index hashes with the process's keyed hash (core/keyed_hash.h), so no file's keys can be chosen
// to share a probe run.
//
// The index holds places in the list, not keys: a copy or a move of the list is already consistent
// with it, and nothing a reader does changes it, so one value may be read from several threads as
// any const value may. Edits go through the members below, which keep both in step; an edit that
// fails leaves the object as it was.

#include "core/keyed_hash.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A namespace of its own, holding nothing but the list: a value's type names it, so that
// argument-dependent lookup on a value finds no function of the system's namespaces.
namespace bl::json_members {

template <class K>
concept MemberKey = std::is_convertible_v<const K&, std::string_view>;

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMembers {
    using Items = std::vector<std::pair<const Key, T>, Allocator>;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = typename Items::value_type;
    using size_type = typename Items::size_type;
    using difference_type = typename Items::difference_type;
    using allocator_type = Allocator;
    using reference = value_type&;
    using const_reference = const value_type&;
    using pointer = value_type*;
    using const_pointer = const value_type*;
    using iterator = typename Items::iterator;
    using const_iterator = typename Items::const_iterator;
    using key_compare = std::equal_to<>;

    // Up to this many members an object is searched member by member: cheaper than hashing, and
    // nothing to keep beside it.
    static constexpr size_type INDEXED_FROM = 17;
    static constexpr size_type npos = static_cast<size_type>(-1);

    IndexedMembers() = default;
    explicit IndexedMembers(const Allocator& alloc) : items_(alloc) {}
    template <class It>
    IndexedMembers(It first, It last, const Allocator& alloc = Allocator()) : items_(alloc)
    {
        insert(first, last);
    }
    IndexedMembers(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : items_(alloc)
    {
        insert(init.begin(), init.end());
    }
    IndexedMembers(const IndexedMembers&) = default;
    IndexedMembers& operator=(const IndexedMembers&) = default;
    // A moved-from object is left empty, list and index alike.
    IndexedMembers(IndexedMembers&& other) noexcept
        : items_(std::move(other.items_)), slots_(std::move(other.slots_))
    {
        other.clear();
    }
    IndexedMembers& operator=(IndexedMembers&& other) noexcept
    {
        if (this != &other) {
            items_ = std::move(other.items_);
            slots_ = std::move(other.slots_);
            other.clear();
        }
        return *this;
    }

    // ------------------------------------------------------------ reading

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const_iterator cbegin() const noexcept { return items_.cbegin(); }
    const_iterator cend() const noexcept { return items_.cend(); }
    size_type size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    size_type max_size() const noexcept { return items_.max_size(); }
    const value_type* data() const noexcept { return items_.data(); }
    allocator_type get_allocator() const { return items_.get_allocator(); }

    // The place of key in the list, npos when absent.
    template <MemberKey K>
    size_type position(const K& key) const
    {
        return locate(std::string_view(key));
    }

    template <MemberKey K>
    iterator find(const K& key)
    {
        const size_type at = locate(std::string_view(key));
        return at == npos ? end() : begin() + static_cast<difference_type>(at);
    }
    template <MemberKey K>
    const_iterator find(const K& key) const
    {
        const size_type at = locate(std::string_view(key));
        return at == npos ? end() : begin() + static_cast<difference_type>(at);
    }
    template <MemberKey K>
    size_type count(const K& key) const
    {
        return locate(std::string_view(key)) == npos ? 0 : 1;
    }
    template <MemberKey K>
    T& at(const K& key)
    {
        const size_type p = locate(std::string_view(key));
        if (p == npos)
            throw std::out_of_range("key not found");
        return items_[p].second;
    }
    template <MemberKey K>
    const T& at(const K& key) const
    {
        const size_type p = locate(std::string_view(key));
        if (p == npos)
            throw std::out_of_range("key not found");
        return items_[p].second;
    }
    template <MemberKey K>
    const T& operator[](const K& key) const
    {
        return at(key);
    }

    // The most slots a lookup of a member looks at, 1 when each is in its hash's slot; 0 while the
    // object is searched member by member. Keys that share the index's low hash bits make it as long
    // as the run they share.
    size_type longest_probe() const noexcept
    {
        const std::size_t mask = slots_.size() - 1;
        size_type longest = 0;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i] != 0)
                longest = std::max<size_type>(longest, ((i - hash(items_[slots_[i] - 1].first)) & mask) + 1);
        return longest;
    }

    // ------------------------------------------------------------ adding

    // A new key goes to the end; an existing one keeps its place and its value.
    template <MemberKey K, class... Args>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args)
    {
        const std::string_view text(key);
        const std::size_t h = slots_.empty() ? 0 : hash(text);
        if (const size_type p = slots_.empty() ? scan(text) : probe(text, h); p != npos)
            return {begin() + static_cast<difference_type>(p), false};
        return {append_hashed(h, std::forward<K>(key), std::forward<Args>(args)...), true};
    }
    template <MemberKey K>
    T& operator[](K&& key)
    {
        return emplace(std::forward<K>(key)).first->second;
    }
    std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
    std::pair<iterator, bool> insert(value_type&& member) { return emplace(member.first, std::move(member.second)); }
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    void insert(It first, It last)
    {
        for (; first != last; ++first) {
            auto&& member = *first;
            emplace(member.first, member.second);
        }
    }

    // A parser's member: unlike emplace, a key already held takes the new value (and keeps its
    // place), as a repeated key of a text does.
    template <MemberKey K>
    iterator assign_or_append(K&& key, T&& value)
    {
        const std::string_view text(key);
        const std::size_t h = slots_.empty() ? 0 : hash(text);
        if (const size_type p = slots_.empty() ? scan(text) : probe(text, h); p != npos) {
            items_[p].second = std::move(value);
            return begin() + static_cast<difference_type>(p);
        }
        return append_hashed(h, std::forward<K>(key), std::move(value));
    }

    // Appends a member whose key the caller knows to be absent, without looking for it first.
    template <MemberKey K, class... Args>
    iterator append_absent(K&& key, Args&&... args)
    {
        const std::size_t h = slots_.empty() ? 0 : hash(std::string_view(key));
        return append_hashed(h, std::forward<K>(key), std::forward<Args>(args)...);
    }

    // Room for n members. An object that will be indexed gets the index of that size at once: the
    // members added up to it are placed once each, not again by every rebuild on the way.
    void reserve(size_type n)
    {
        if (n > items_.capacity())
            grow(n);
        if (n >= INDEXED_FROM && slots_for(n) > slots_.size())
            rebuild_index(n);
    }

    // ------------------------------------------------------------ removing

    template <MemberKey K>
    size_type erase(const K& key)
    {
        const size_type p = locate(std::string_view(key));
        if (p == npos)
            return 0;
        erase(begin() + static_cast<difference_type>(p));
        return 1;
    }
    iterator erase(iterator pos) { return erase(const_iterator(pos), std::next(const_iterator(pos))); }
    iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last) { return erase(const_iterator(first), const_iterator(last)); }
    // The later members move up and keep their order. A key is const, so each of them is made anew
    // one place up from a copy of its key: the copies, and the room of a new index, are made before
    // anything is changed, so that should one fail the object is as it was.
    iterator erase(const_iterator first, const_iterator last)
    {
        static_assert(std::is_nothrow_move_constructible_v<Key> && std::is_nothrow_move_constructible_v<T>);
        const auto from = static_cast<size_type>(first - cbegin());
        const auto to = static_cast<size_type>(last - cbegin());
        const size_type n = to - from;
        if (n == 0)
            return begin() + static_cast<difference_type>(from);
        const size_type left = items_.size() - n;
        std::vector<Key, typename std::allocator_traits<Allocator>::template rebind_alloc<Key>> keys(
            items_.get_allocator());
        keys.reserve(items_.size() - to);
        for (size_type i = to; i < items_.size(); ++i)
            keys.emplace_back(items_[i].first);
        // Few members out of many: their slots are taken out and the later places moved down, each
        // a pass over the slots, as the list's own shift is one over the members.
        const bool piecewise = !slots_.empty() && n * 4 <= items_.size();
        std::vector<std::uint32_t> fresh;
        if (!piecewise && left >= INDEXED_FROM)
            fresh.assign(slots_for(left), 0);

        // Nothing below throws.
        if (piecewise)
            for (size_type p = from; p < to; ++p)
                unplace(p);
        for (size_type i = from; i < left; ++i) {
            items_[i].~value_type();
            ::new (static_cast<void*>(std::addressof(items_[i])))
                value_type(std::piecewise_construct, std::forward_as_tuple(std::move(keys[i - from])),
                           std::forward_as_tuple(std::move(items_[i + n].second)));
        }
        for (size_type k = 0; k < n; ++k)
            items_.pop_back();
        if (left < INDEXED_FROM) {
            std::vector<std::uint32_t>().swap(slots_);
        } else if (piecewise) {
            for (auto& s : slots_)
                if (s > to)
                    s -= static_cast<std::uint32_t>(n);
        } else {
            slots_.swap(fresh);
            place_all();
        }
        return begin() + static_cast<difference_type>(from);
    }

    void clear() noexcept
    {
        items_.clear();
        slots_.clear();
    }

    void swap(IndexedMembers& other) noexcept
    {
        items_.swap(other.items_);
        slots_.swap(other.slots_);
    }
    friend void swap(IndexedMembers& a, IndexedMembers& b) noexcept { a.swap(b); }

    // Member by member, in order: the same members in another order are another object.
    friend bool operator==(const IndexedMembers& a, const IndexedMembers& b) { return a.items_ == b.items_; }
    friend auto operator<=>(const IndexedMembers& a, const IndexedMembers& b) { return a.items_ <=> b.items_; }

private:
    // Appends a member whose key is absent; h is the key's hash when the object is indexed.
    template <MemberKey K, class... Args>
    iterator append_hashed(std::size_t h, K&& key, Args&&... args)
    {
        assert(locate(std::string_view(key)) == npos);
        if (items_.size() < items_.capacity()) {
            items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                std::forward_as_tuple(std::forward<Args>(args)...));
        } else {
            // The key or the value may be read from this very list (o.emplace("copy", o.at("k0"))),
            // whose room the growth frees: both are made first, and then moved in.
            Key made_key(std::forward<K>(key));
            T made_value(std::forward<Args>(args)...);
            grow(items_.empty() ? 4 : items_.size() * 2);
            items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(made_key)),
                                std::forward_as_tuple(std::move(made_value)));
        }
        try {
            if (!slots_.empty() && items_.size() * 2 <= slots_.size())
                place(items_.size() - 1, h);
            else if (items_.size() >= INDEXED_FROM)
                rebuild_index();
        } catch (...) {
            items_.pop_back();
            throw;
        }
        return std::prev(items_.end());
    }

    // The vector's own growth copies every member, values and all: a member's key is const, so the
    // pair has no move that cannot throw. Here the keys are copied and the values moved; should a
    // key's copy fail, the values go back and the object is as it was.
    void grow(size_type capacity)
    {
        Items fresh(items_.get_allocator());
        fresh.reserve(capacity);
        try {
            for (auto& member : items_)
                fresh.emplace_back(std::piecewise_construct, std::forward_as_tuple(member.first),
                                   std::forward_as_tuple(std::move(member.second)));
        } catch (...) {
            for (size_type i = 0; i < fresh.size(); ++i)
                items_[i].second = std::move(fresh[i].second);
            throw;
        }
        items_.swap(fresh);
    }

    // Keyed: a file's keys cannot be chosen to share the low bits the slots are found by.
    static std::size_t hash(std::string_view key) noexcept { return bl::keyed_hash(key); }

    size_type locate(std::string_view key) const noexcept { return slots_.empty() ? scan(key) : probe(key, hash(key)); }

    size_type scan(std::string_view key) const noexcept
    {
        for (size_type p = 0; p < items_.size(); ++p)
            if (std::string_view(items_[p].first) == key)
                return p;
        return npos;
    }

    size_type probe(std::string_view key, std::size_t h) const noexcept
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask; slots_[i] != 0; i = (i + 1) & mask) {
            const size_type p = slots_[i] - 1;
            if (std::string_view(items_[p].first) == key)
                return p;
        }
        return npos;
    }

    // Open addressing with linear probing, at most half full; a slot holds a place plus one (0:
    // empty). A show's objects are far below the 4 billion members a 32-bit place can count.
    void place(size_type p) noexcept { place(p, hash(items_[p].first)); }
    void place(size_type p, std::size_t h) noexcept
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint32_t>(p + 1);
    }

    // Takes out the slot of place p, moving back the slots after it that would be cut off from
    // their hash's home by the hole (the later places are not moved down here).
    void unplace(size_type p) noexcept
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t hole = hash(items_[p].first) & mask;
        while (slots_[hole] != p + 1)
            hole = (hole + 1) & mask;
        slots_[hole] = 0;
        for (std::size_t k = (hole + 1) & mask; slots_[k] != 0; k = (k + 1) & mask) {
            const std::size_t home = hash(items_[slots_[k] - 1].first) & mask;
            const bool reachable = hole <= k ? (hole < home && home <= k) : (hole < home || home <= k);
            if (!reachable) {
                slots_[hole] = slots_[k];
                slots_[k] = 0;
                hole = k;
            }
        }
    }

    static std::size_t slots_for(size_type members) { return std::bit_ceil(members * 2 + 2); }

    void place_all() noexcept
    {
        for (size_type p = 0; p < items_.size(); ++p)
            place(p);
    }

    // An index for at least `members` members, and those held.
    void rebuild_index(size_type members = 0)
    {
        std::vector<std::uint32_t> fresh(slots_for(std::max(members, items_.size())), 0);
        slots_.swap(fresh);
        place_all();
    }

    Items items_;
    std::vector<std::uint32_t> slots_;
};

}  // namespace bl::json_members
