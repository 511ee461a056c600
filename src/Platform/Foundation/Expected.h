/*
 * Holds a T at variant index 0 or an E at index 1. A T converts implicitly into success, and an
 * Unexpected made by unexpected() converts its payload into E. The void form keeps only a flag and
 * an error, so a default-constructed one means success.
 */
#pragma once
// A value or an error, for operations that can fail without throwing.
// (std::expected arrives with C++23; this is the small subset we need.)

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vesk {

template <typename E> struct Unexpected { E error; };

// decay_t drops references and const, so the wrapper owns a copy or a moved value, never a
// reference.
template <typename E> Unexpected<std::decay_t<E>> unexpected(E&& e) { return {std::forward<E>(e)}; }

template <typename T, typename E> class Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <typename U> Expected(Unexpected<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool hasValue() const { return v_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & {
        // Under NDEBUG the assert vanishes, and std::get then throws std::bad_variant_access when
        // this holds an error.
        assert(hasValue());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(hasValue());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(hasValue());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const {
        assert(!hasValue());
        return std::get<1>(v_);
    }

private:
    std::variant<T, E> v_;
};

template <typename E> class Expected<void, E> {
public:
    Expected() = default;
    template <typename U> Expected(Unexpected<U> e) : error_(E(std::move(e.error))), failed_(true) {}

    bool hasValue() const { return !failed_; }
    explicit operator bool() const { return hasValue(); }
    const E& error() const {
        assert(failed_);
        return error_;
    }

private:
    E error_{};
    bool failed_ = false;
};

} // namespace vesk
