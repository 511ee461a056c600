#pragma once
// Per-thread scratch room for hot loops (a row or two of pixels): kept between calls so a
// loop allocates nothing, but bounded. A call that needed more than the cap gives its
// memory back when done, so one unusually wide request does not stay parked on every
// worker thread for the life of the process. Declare one per use site:
//
//     thread_local ScratchVector<float> scratch;
//     const auto room = scratch.lease(n); // room.data(): n values, contents undefined
//
// A lease taken while another on the same thread is still held (work stolen by a thread
// waiting inside the first) gets room of its own instead of resizing the first's. Leases
// on one thread end in the reverse order they began, so each depth of such nesting keeps
// room of its own, up to a few deep: a thread that keeps stealing the same kind of work
// allocates nothing either. New room is not filled with anything.

#include <array>
#include <cstddef>
#include <vector>

#include "Platform/Foundation/FloatStorage.h"

namespace vesk {

template <typename T> class ScratchVector {
    using Values = std::vector<T, memory::DefaultInitAllocator<T>>;

public:
    static constexpr std::size_t kDefaultKeepBytes = std::size_t(2) << 20;
    static constexpr std::size_t kKeptDepths = 4;
    explicit ScratchVector(std::size_t keepBytes = kDefaultKeepBytes) : keepBytes_(keepBytes) {}
    ScratchVector(const ScratchVector&) = delete;
    ScratchVector& operator=(const ScratchVector&) = delete;

    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (owner_) owner_->giveBack();
        }
        T* data() const { return data_; }

    private:
        friend class ScratchVector;
        Lease(ScratchVector* owner, T* data) : owner_(owner), data_(data) {}
        explicit Lease(std::size_t n) : owner_(nullptr) {
            own_.resize(n);
            data_ = own_.data();
        }
        ScratchVector* owner_;
        Values own_;
        T* data_ = nullptr;
    };

    Lease lease(std::size_t n) {
        if (depth_ >= kKeptDepths) return Lease(n);
        Values& values = kept_[depth_++];
        if (values.size() < n) values.resize(n);
        return Lease(this, values.data());
    }
    // Values kept between leases at the outermost depth.
    std::size_t capacity() const { return kept_[0].capacity(); }

private:
    void giveBack() {
        Values& values = kept_[--depth_];
        if (values.capacity() * sizeof(T) > keepBytes_) Values().swap(values);
    }

    std::size_t keepBytes_;
    std::array<Values, kKeptDepths> kept_;
    std::size_t depth_ = 0;
};

} // namespace vesk
