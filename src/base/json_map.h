// The object type of `Json`: members in the order they were written, kept in a vector and found by a
// walk through it, as the library's own ordered map does. The one difference is the element: a pair
// whose key is not const, so the vector moves its members when it grows or a member is erased. With
// a const key a grown vector copies every member's value, deeply, each time an object doubles.
#pragma once

#include <functional>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace bw {

// `IgnoredLess` and `IgnoredAllocator` are what the library passes; members keep their order and the
// vector uses the standard allocator of its own element type.
template <class Key, class T, class IgnoredLess = std::less<Key>, class IgnoredAllocator = void>
struct JsonMap : std::vector<std::pair<Key, T>> {
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<Key, T>>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;
    template <class KeyType>
    using usable_key = nlohmann::detail::enable_if_t<
        nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int>;

    JsonMap() noexcept(noexcept(Container())) : Container{} {}
    template <class Allocator>
    explicit JsonMap(const Allocator&) noexcept(noexcept(Container())) : Container{} {}
    template <class It>
    JsonMap(It first, It last) : Container{first, last} {}
    JsonMap(std::initializer_list<value_type> init) : Container{init} {}

    std::pair<iterator, bool> emplace(const key_type& key, T&& t) {
        if (auto it = find(key); it != this->end()) return {it, false};
        Container::emplace_back(key, std::forward<T>(t));
        return {std::prev(this->end()), true};
    }
    template <class KeyType, usable_key<KeyType> = 0>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
        if (auto it = find(key); it != this->end()) return {it, false};
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        return {std::prev(this->end()), true};
    }

    T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
    template <class KeyType, usable_key<KeyType> = 0>
    T& operator[](KeyType&& key) {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    const T& operator[](const key_type& key) const { return at(key); }
    template <class KeyType, usable_key<KeyType> = 0>
    const T& operator[](KeyType&& key) const {
        return at(std::forward<KeyType>(key));
    }

    T& at(const key_type& key) { return found(find(key))->second; }
    template <class KeyType, usable_key<KeyType> = 0>
    T& at(KeyType&& key) {
        return found(find(key))->second;
    }
    const T& at(const key_type& key) const { return found(find(key))->second; }
    template <class KeyType, usable_key<KeyType> = 0>
    const T& at(KeyType&& key) const {
        return found(find(key))->second;
    }

    size_type erase(const key_type& key) { return erase_found(find(key)); }
    template <class KeyType, usable_key<KeyType> = 0>
    size_type erase(KeyType&& key) {
        return erase_found(find(key));
    }
    iterator erase(iterator pos) { return Container::erase(pos); }
    iterator erase(iterator first, iterator last) { return Container::erase(first, last); }

    size_type count(const key_type& key) const { return find(key) == this->end() ? 0 : 1; }
    template <class KeyType, usable_key<KeyType> = 0>
    size_type count(KeyType&& key) const {
        return find(key) == this->end() ? 0 : 1;
    }

    iterator find(const key_type& key) { return find_in(*this, key); }
    template <class KeyType, usable_key<KeyType> = 0>
    iterator find(KeyType&& key) {
        return find_in(*this, key);
    }
    const_iterator find(const key_type& key) const { return find_in(*this, key); }
    template <class KeyType, usable_key<KeyType> = 0>
    const_iterator find(KeyType&& key) const {
        return find_in(*this, key);
    }

    std::pair<iterator, bool> insert(value_type&& value) {
        return emplace(value.first, std::move(value.second));
    }
    std::pair<iterator, bool> insert(const value_type& value) {
        if (auto it = find(value.first); it != this->end()) return {it, false};
        Container::push_back(value);
        return {std::prev(this->end()), true};
    }
    template <
        typename InputIt,
        typename = typename std::enable_if<std::is_convertible<
            typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>::value>::type>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it)
            insert(*it);
    }

  private:
    template <class Self, class KeyType>
    static auto find_in(Self& self, const KeyType& key) {
        auto it = self.begin();
        for (; it != self.end(); ++it) {
            if (key_compare{}(it->first, key)) break;
        }
        return it;
    }
    template <class It>
    It found(It it) const {
        if (it == this->end()) throw std::out_of_range("key not found");
        return it;
    }
    size_type erase_found(iterator it) {
        if (it == this->end()) return 0;
        Container::erase(it);
        return 1;
    }
};

}  // namespace bw
