#pragma once

#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The hash of a member's key in an object's index: SipHash-1-3 under a key drawn at random once per
// process, mixed with the object's own salt. Text from outside (a sync peer's list, a plugin's store)
// cannot be made of keys that share a slot without knowing that key.
std::uint64_t sipHash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept;
struct JsonKeyHash {
    static std::uint64_t hash(std::string_view key, std::uint64_t salt) noexcept;
};

// The members of a JSON object in the order they were added, as nlohmann's ordered_map keeps them,
// but found through a hash index once there are more than a few: adding, finding and removing one
// costs the same among a million members as among ten (ordered_map looks through all of them, and
// moves every member after a removed one). A removed member leaves a hole until holes outnumber
// members. Equality follows the order, as for ordered_map. `IgnoredLess` is the ordering basic_json
// hands every object type; an ordered one has no use for it.
// `Hash` gives the index its hashes (tests choose ones that collide).
template <class Key, class T, class IgnoredLess = std::less<Key>, class Allocator = std::allocator<std::pair<const Key, T>>,
          class Hash = JsonKeyHash>
class IndexedOrderedMap {
    static_assert(std::is_convertible_v<const Key&, std::string_view>, "keys are texts");
    template <class K> static constexpr bool isKey = std::is_convertible_v<const K&, std::string_view>;
    template <class It>
    static constexpr bool isIterator = std::is_convertible_v<typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using allocator_type = Allocator;
    using reference = value_type&;
    using const_reference = const value_type&;
    // Transparent, so basic_json looks keys up as string_view and const char* without a copy.
    using key_compare = std::equal_to<>;

private:
    template <bool isConst> class Iter {
        using Map = std::conditional_t<isConst, const IndexedOrderedMap, IndexedOrderedMap>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = IndexedOrderedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<isConst, const value_type*, value_type*>;
        using reference = std::conditional_t<isConst, const value_type&, value_type&>;

        Iter() = default;
        template <bool wasConst>
            requires(isConst && !wasConst)
        Iter(const Iter<wasConst>& other) : _map(other._map), _at(other._at) {}

        reference operator*() const { return _map->_entries[_at]; }
        pointer operator->() const { return &_map->_entries[_at]; }
        Iter& operator++() {
            _at = _map->_nextLive(_at);
            return *this;
        }
        Iter operator++(int) {
            Iter was = *this;
            ++*this;
            return was;
        }
        Iter& operator--() {
            _at = _map->_previousLive(_at);
            return *this;
        }
        Iter operator--(int) {
            Iter was = *this;
            --*this;
            return was;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a._map == b._map && a._at == b._at; }

    private:
        friend class IndexedOrderedMap;
        friend class Iter<!isConst>;
        Iter(Map* map, size_type at) : _map(map), _at(at) {}

        Map* _map = nullptr;
        size_type _at = 0; // the position in _entries; its size at the end
    };

public:
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    IndexedOrderedMap() = default;
    explicit IndexedOrderedMap(const Allocator& allocator) : _entries(allocator) {}
    template <class It>
        requires isIterator<It>
    IndexedOrderedMap(It first, It last, const Allocator& allocator = Allocator()) : _entries(allocator) {
        insert(first, last);
    }
    IndexedOrderedMap(std::initializer_list<value_type> members, const Allocator& allocator = Allocator())
        : IndexedOrderedMap(members.begin(), members.end(), allocator) {}
    // Without holes the index is copied as it is.
    IndexedOrderedMap(const IndexedOrderedMap& other)
        : _entries(other._erasedCount == 0 ? other._entries : other._liveEntries()),
          _slots(other._erasedCount == 0 ? other._slots : std::vector<Slot>()),
          _usedSlots(other._erasedCount == 0 ? other._usedSlots : 0), _salt(other._salt), _resalts(other._resalts) {
        if (other._erasedCount > 0) _indexIfLarge();
    }
    IndexedOrderedMap(IndexedOrderedMap&& other) noexcept { swap(other); }
    IndexedOrderedMap& operator=(const IndexedOrderedMap& other) {
        if (this != &other) IndexedOrderedMap(other).swap(*this);
        return *this;
    }
    IndexedOrderedMap& operator=(IndexedOrderedMap&& other) noexcept {
        IndexedOrderedMap(std::move(other)).swap(*this);
        return *this;
    }
    ~IndexedOrderedMap() = default;

    void swap(IndexedOrderedMap& other) noexcept {
        _entries.swap(other._entries);
        _erased.swap(other._erased);
        std::swap(_erasedCount, other._erasedCount);
        std::swap(_first, other._first);
        _slots.swap(other._slots);
        std::swap(_usedSlots, other._usedSlots);
        std::swap(_salt, other._salt);
        std::swap(_resalts, other._resalts);
    }
    friend void swap(IndexedOrderedMap& a, IndexedOrderedMap& b) noexcept { a.swap(b); }

    iterator begin() noexcept { return iterator(this, _first); }
    const_iterator begin() const noexcept { return const_iterator(this, _first); }
    const_iterator cbegin() const noexcept { return begin(); }
    iterator end() noexcept { return iterator(this, _entries.size()); }
    const_iterator end() const noexcept { return const_iterator(this, _entries.size()); }
    const_iterator cend() const noexcept { return end(); }

    size_type size() const noexcept { return _entries.size() - _erasedCount; }
    bool empty() const noexcept { return size() == 0; }
    size_type max_size() const noexcept { return std::min<size_type>(_entries.max_size(), maxMembers); }
    void reserve(size_type count) { _entries.reserve(count); }
    // How many slots past its hash's the index's farthest member sits (0 without an index): kept
    // at most maxProbeRun whatever the keys, unless they collide under every salt.
    size_type longestProbeRun() const {
        size_type longest = 0;
        const size_type mask = _slots.size() - 1;
        for (size_type i = 0; i < _slots.size(); ++i) {
            if (_slots[i] == 0) continue;
            const size_type at = _slots[i] - 1;
            if (at >= _entries.size() || _isErased(at)) continue;
            longest = std::max(longest, (i - (_hash(_entries[at].first) & mask)) & mask);
        }
        return longest;
    }
    void clear() noexcept {
        _entries.clear();
        _erased.clear();
        _erasedCount = 0;
        _first = 0;
        _slots.clear();
        _usedSlots = 0;
    }

    // Adds a member made of `args` unless `key` is there already; a new one goes last.
    template <class K, class... Args>
        requires isKey<K>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
        const std::string_view name(key);
        const std::size_t hash = _slots.empty() ? 0 : _hash(name);
        if (const size_type at = _find(name, hash); at != npos) return {iterator(this, at), false};
        _append(hash, std::forward<K>(key), std::forward<Args>(args)...);
        return {iterator(this, _entries.size() - 1), true};
    }
    // Adds a member whose key the caller knows is new, without looking for it (a record's fixed
    // keys): a key that is there already would be there twice.
    template <class K, class... Args>
        requires isKey<K>
    value_type& emplace_back(K&& key, Args&&... args) {
        assert(_find(std::string_view(key)) == npos);
        _append(_slots.empty() ? 0 : _hash(std::string_view(key)), std::forward<K>(key), std::forward<Args>(args)...);
        return _entries.back();
    }
    std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
    std::pair<iterator, bool> insert(value_type&& member) { return emplace(member.first, std::move(member.second)); }
    // For std::inserter: the place is where the order puts it, last.
    iterator insert(const_iterator, const value_type& member) { return insert(member).first; }
    iterator insert(const_iterator, value_type&& member) { return insert(std::move(member)).first; }
    template <class It>
        requires isIterator<It>
    void insert(It first, It last) {
        for (; first != last; ++first) emplace((*first).first, (*first).second);
    }

    template <class K>
        requires isKey<K>
    T& operator[](K&& key) {
        return emplace(std::forward<K>(key)).first->second;
    }
    template <class K>
        requires isKey<K>
    const T& operator[](const K& key) const {
        return at(key);
    }
    template <class K>
        requires isKey<K>
    T& at(const K& key) {
        const size_type found = _find(key);
        if (found == npos) throw std::out_of_range("key not found");
        return _entries[found].second;
    }
    template <class K>
        requires isKey<K>
    const T& at(const K& key) const {
        return const_cast<IndexedOrderedMap&>(*this).at(key);
    }
    template <class K>
        requires isKey<K>
    iterator find(const K& key) {
        const size_type found = _find(key);
        return found == npos ? end() : iterator(this, found);
    }
    template <class K>
        requires isKey<K>
    const_iterator find(const K& key) const {
        return const_cast<IndexedOrderedMap&>(*this).find(key);
    }
    template <class K>
        requires isKey<K>
    size_type count(const K& key) const {
        return _find(key) == npos ? 0 : 1;
    }

    // Removing keeps the order of the others.
    template <class K>
        requires isKey<K>
    size_type erase(const K& key) {
        const size_type found = _find(key);
        if (found == npos) return 0;
        _markErased(found);
        _settle(0);
        return 1;
    }
    iterator erase(const_iterator at) { return erase(at, std::next(at)); }
    iterator erase(const_iterator first, const_iterator last) {
        if (first == last) return iterator(this, last._at);
        for (size_type at = first._at; at < last._at; at = _nextLive(at)) _markErased(at);
        return iterator(this, _settle(last._at));
    }

    friend bool operator==(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend auto operator<=>(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    using Slot = std::uint32_t; // a position + 1; 0 marks a free slot
    static constexpr size_type npos = size_type(-1);
    static constexpr size_type maxMembers = std::numeric_limits<Slot>::max() - 1;
    // Below this many members looking through them is as quick as hashing.
    static constexpr size_type indexFrom = 16;

public:
    // A member placed this far past its hash's slot has the index built anew under another salt: at
    // most half the slots are used, so honest keys reach this about once in 10^10 additions.
    static constexpr size_type maxProbeRun = 128;
    // New salts an object tries over its life; past them keys that collide under every salt (a
    // broken hash) only cost time, never a loop.
    static constexpr int maxResalts = 4;

private:
    std::size_t _hash(std::string_view name) const { return std::size_t(Hash::hash(name, _salt)); }
    bool _isErased(size_type at) const { return _erasedCount > 0 && _erased[at]; }
    size_type _nextLive(size_type at) const {
        do ++at;
        while (at < _entries.size() && _isErased(at));
        return at;
    }
    size_type _previousLive(size_type at) const {
        do --at;
        while (_isErased(at));
        return at;
    }

    template <class K, class... Args> void _append(std::size_t hash, K&& key, Args&&... args) {
        if (_entries.size() >= maxMembers) throw std::length_error("JSON object too large");
        _entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        if (_erasedCount > 0) _erased.push_back(false);
        if (!_slots.empty()) _addSlot(_entries.size() - 1, hash);
        else _indexIfLarge();
    }

    size_type _find(std::string_view name) const { return _find(name, _slots.empty() ? 0 : _hash(name)); }
    size_type _find(std::string_view name, std::size_t hash) const {
        if (_slots.empty()) {
            for (size_type at = _first; at < _entries.size(); at = _nextLive(at)) {
                if (std::string_view(_entries[at].first) == name) return at;
            }
            return npos;
        }
        // A slot may name a hole, or a place a removed last member left and another took.
        const size_type mask = _slots.size() - 1;
        for (size_type i = hash & mask; _slots[i] != 0; i = (i + 1) & mask) {
            const size_type at = _slots[i] - 1;
            if (at < _entries.size() && !_isErased(at) && std::string_view(_entries[at].first) == name) return at;
        }
        return npos;
    }

    void _addSlot(size_type at, std::size_t hash) {
        if ((_usedSlots + 1) * 2 > _slots.size()) return _index();
        if (!_place(at, hash)) _resalt();
    }
    // Answers whether the member sits within maxProbeRun of its hash's slot.
    bool _place(size_type at, std::size_t hash) {
        const size_type mask = _slots.size() - 1;
        size_type i = hash & mask;
        size_type run = 0;
        for (; _slots[i] != 0; i = (i + 1) & mask) ++run;
        _slots[i] = Slot(at + 1);
        ++_usedSlots;
        return run <= maxProbeRun;
    }
    void _index() {
        _slots.assign(std::bit_ceil(4 * (size() + 1)), 0);
        _usedSlots = 0;
        bool isShort = true;
        for (size_type at = _first; at < _entries.size(); at = _nextLive(at))
            isShort = _place(at, _hash(_entries[at].first)) && isShort;
        if (!isShort) _resalt();
    }
    void _resalt() {
        if (_resalts == maxResalts) return;
        ++_resalts;
        _salt += 0x9e3779b97f4a7c15u;
        _index();
    }
    void _indexIfLarge() {
        if (size() >= indexFrom) _index();
        else {
            _slots.clear();
            _usedSlots = 0;
        }
    }

    void _markErased(size_type at) {
        // Without holes every mark kept is false: only those of members added since are missing.
        if (_erasedCount == 0) _erased.resize(_entries.size(), false);
        _erased[at] = true;
        ++_erasedCount;
        _entries[at].second = T(); // what it held goes now, not when the hole does
    }
    // After members were marked removed: holes at the end go, and once holes outnumber members
    // the members close up. Answers where the live member at `next` (or the end) now is.
    size_type _settle(size_type next) {
        if (_erasedCount == 0) return next;
        while (_first < _entries.size() && _erased[_first]) ++_first;
        while (!_entries.empty() && _erased.back()) {
            _entries.pop_back();
            _erased.pop_back();
            --_erasedCount;
        }
        if (_entries.empty()) {
            clear();
            return 0;
        }
        next = std::min(next, _entries.size());
        if (_erasedCount > size()) next = _compact(next);
        return next;
    }
    std::vector<value_type, Allocator> _liveEntries() const {
        std::vector<value_type, Allocator> live(_entries.get_allocator());
        live.reserve(size());
        for (const value_type& member : *this) live.push_back(member);
        return live;
    }
    size_type _compact(size_type next) {
        std::vector<value_type, Allocator> kept(_entries.get_allocator());
        kept.reserve(size());
        size_type keptNext = 0;
        for (size_type at = _first; at < _entries.size(); at = _nextLive(at)) {
            if (at < next) ++keptNext;
            kept.push_back(std::move(_entries[at]));
        }
        _entries.swap(kept);
        _erased.clear();
        _erasedCount = 0;
        _first = 0;
        _indexIfLarge();
        return keptNext;
    }

    std::vector<value_type, Allocator> _entries; // in order, holes included
    std::vector<bool> _erased;                   // one per entry while there are holes, else none true
    size_type _erasedCount = 0;                  // the holes
    size_type _first = 0;                        // the first live entry
    std::vector<Slot> _slots;                    // empty below indexFrom members, else a power of two
    size_type _usedSlots = 0;
    std::uint64_t _salt = 0; // mixed into every hash of this object's keys
    int _resalts = 0;         // how often a long probe run had the salt changed
};

// Every JSON the system stores or sends keeps its keys in insertion order.
using Json = nlohmann::basic_json<IndexedOrderedMap>;

// Copying, comparing and writing a document recurse once per level, so tens of thousands of
// levels overflow the stack: text nested deeper than this is refused when it is read.
inline constexpr int maxJsonDepth = 512;

// Reads stored or outside JSON text. Throws Json::parse_error for bad JSON, and for text nested
// deeper than `maxDepth` arrays and objects.
Json parseJson(QByteArrayView text, int maxDepth = maxJsonDepth);
// The same, asking `stop` every few kilobytes it reads, inside one long value too: none once `stop`
// answered true (the rest of a huge text is left unread).
std::optional<Json> parseJsonUnless(QByteArrayView text, bool (*stop)(), int maxDepth = maxJsonDepth);
// The compact text of `value` (invalid UTF-8 replaced), as dump() writes it, asking `stop` every
// few kilobytes it writes: none once `stop` answered true (the rest of a huge value is left
// unwritten).
std::optional<std::string> dumpJsonUnless(const Json& value, bool (*stop)());
// The same for a SAX reader: false once `sax.parse_error` has been called, too deep text included.
bool saxParseJson(QByteArrayView text, nlohmann::json_sax<Json>& sax, int maxDepth = maxJsonDepth);

// The compact JSON text of `value` for a log line, at most about `maxBytes` long: texts, lists and
// maps are cut ("…") once the budget is spent, so a huge value costs no more than the part shown.
// Invalid UTF-8 is replaced.
QString jsonForLog(const Json& value, size_t maxBytes = 64 * 1024);
