#pragma once
// A vector with shared, copy-on-write storage, for the large collections of a recipe
// (locals, spots, brush strokes, stroke points). Copying one shares the elements;
// the first change through a copy gives that copy its own elements. Recipes are copied
// on every edit, into undo steps, save requests and render requests, so a slider tick
// on a recipe with hundreds of layers and long brush strokes copies only pointers.
// Equality answers at once for two vectors sharing storage.
//
// Reading (const access, iteration of a const vector) never copies. Any non-const
// access (non-const operator[], begin(), push_back ...) first makes the storage this
// vector's own, so a reference or iterator taken that way must not be kept across a
// copy of the vector: write through it before copying, as with any value.
//
// Thread safety is that of a plain value: distinct vectors (even sharing storage) may
// be used from different threads; one vector is not changed from two threads at once.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace vesk {

template <class T> class SharedVector {
public:
    using Storage = std::vector<T>;
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = typename Storage::iterator;
    using const_iterator = typename Storage::const_iterator;

    SharedVector() = default;
    SharedVector(Storage items) { adopt(std::move(items)); }
    SharedVector(std::initializer_list<T> items) { adopt(Storage(items)); }
    SharedVector(size_type count, const T& value) { adopt(Storage(count, value)); }
    template <class It, class = typename std::iterator_traits<It>::iterator_category> SharedVector(It first, It last) {
        adopt(Storage(first, last));
    }

    SharedVector& operator=(Storage items) {
        adopt(std::move(items));
        return *this;
    }
    SharedVector& operator=(std::initializer_list<T> items) { return *this = Storage(items); }

    // --- reading: never copies ---
    const Storage& items() const { return storage_ ? *storage_ : noItems(); }
    operator const Storage&() const { return items(); }
    size_type size() const { return storage_ ? storage_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](size_type i) const { return (*storage_)[i]; }
    const T& at(size_type i) const { return items().at(i); }
    const T& front() const { return storage_->front(); }
    const T& back() const { return storage_->back(); }
    const T* data() const { return items().data(); }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }

    // The shared storage, or nullptr when empty: two vectors with the same non-null
    // identity hold the very same elements.
    const void* storageIdentity() const { return storage_.get(); }
    bool sharesStorageWith(const SharedVector& other) const { return storage_ && storage_ == other.storage_; }

    // --- changing: makes the storage this vector's own first ---
    Storage& mutableItems() { return own(); }
    T& operator[](size_type i) { return own()[i]; }
    T& at(size_type i) { return own().at(i); }
    T& front() { return own().front(); }
    T& back() { return own().back(); }
    T* data() { return own().data(); }
    iterator begin() { return own().begin(); }
    iterator end() { return own().end(); }

    void push_back(const T& value) { own().push_back(value); }
    void push_back(T&& value) { own().push_back(std::move(value)); }
    template <class... Args> T& emplace_back(Args&&... args) { return own().emplace_back(std::forward<Args>(args)...); }
    void pop_back() { own().pop_back(); }
    void reserve(size_type n) { own().reserve(n); }
    void resize(size_type n) { own().resize(n); }
    void resize(size_type n, const T& value) { own().resize(n, value); }
    void clear() { storage_.reset(); }
    void assign(size_type count, const T& value) { adopt(Storage(count, value)); }
    template <class It, class = typename std::iterator_traits<It>::iterator_category> void assign(It first, It last) {
        adopt(Storage(first, last));
    }
    // Positions may come from either kind of iterator, taken before the call.
    iterator erase(const_iterator pos) {
        const auto index = pos - items().begin();
        Storage& s = own();
        return s.erase(s.begin() + index);
    }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = first - items().begin();
        const auto to = last - items().begin();
        Storage& s = own();
        return s.erase(s.begin() + from, s.begin() + to);
    }
    iterator insert(const_iterator pos, const T& value) {
        const auto index = pos - items().begin();
        Storage& s = own();
        return s.insert(s.begin() + index, value);
    }
    iterator insert(const_iterator pos, T&& value) {
        const auto index = pos - items().begin();
        Storage& s = own();
        return s.insert(s.begin() + index, std::move(value));
    }
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator pos, It first, It last) {
        const auto index = pos - items().begin();
        Storage& s = own();
        return s.insert(s.begin() + index, first, last);
    }
    template <class... Args> iterator emplace(const_iterator pos, Args&&... args) {
        const auto index = pos - items().begin();
        Storage& s = own();
        return s.emplace(s.begin() + index, std::forward<Args>(args)...);
    }
    void swap(SharedVector& other) noexcept { storage_.swap(other.storage_); }

    friend bool operator==(const SharedVector& a, const SharedVector& b) {
        if (a.storage_ == b.storage_) return true;
        return a.items() == b.items();
    }
    friend bool operator==(const SharedVector& a, const Storage& b) { return a.items() == b; }

private:
    static const Storage& noItems() {
        static const Storage none;
        return none;
    }

    void adopt(Storage items) {
        if (items.empty())
            storage_.reset();
        else
            storage_ = std::make_shared<Storage>(std::move(items));
    }

    Storage& own() {
        if (!storage_) {
            storage_ = std::make_shared<Storage>();
        } else if (storage_.use_count() != 1) {
            storage_ = std::make_shared<Storage>(*storage_);
        } else {
            // Another owner may just have let go on another thread: see its last reads
            // before writing.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *storage_;
    }

    std::shared_ptr<Storage> storage_;
};

} // namespace vesk
