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
// waiting inside the first) gets room of its own instead of resizing the first's.

#include <cstddef>
#include <vector>

namespace vesk {

template <typename T> class ScratchVector {
public:
    static constexpr std::size_t kDefaultKeepBytes = std::size_t(2) << 20;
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
        Lease(ScratchVector* owner, std::size_t n) : owner_(owner) {
            if (!owner_) {
                own_.resize(n);
                data_ = own_.data();
            } else {
                data_ = owner_->values_.data();
            }
        }
        ScratchVector* owner_;
        std::vector<T> own_;
        T* data_ = nullptr;
    };

    Lease lease(std::size_t n) {
        if (busy_) return Lease(nullptr, n);
        if (values_.size() < n) values_.resize(n);
        busy_ = true;
        return Lease(this, n);
    }
    // Values kept between leases.
    std::size_t capacity() const { return values_.capacity(); }

private:
    void giveBack() {
        busy_ = false;
        if (values_.capacity() * sizeof(T) > keepBytes_) std::vector<T>().swap(values_);
    }

    std::size_t keepBytes_;
    std::vector<T> values_;
    bool busy_ = false;
};

} // namespace vesk
