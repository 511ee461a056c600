#pragma once
// Fresh memory faulted in on every core before it is filled: the pieces and the fault
// are memory's own (Platform/Foundation/FloatStorage.h); which thread takes which piece
// is the scheduler's, as for any other pass. Header only, like FreshPixels.h: the readers
// use it without the image graph.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/Passes.h"

namespace vesk::image {

// For fresh memory about to be filled in full (a zero fill, a decode): asks for huge
// pages over [begin, begin + bytes) and faults the pages in from every core, so the fill
// that follows is a plain memory pass instead of a page fault per 4 KiB on one thread.
// What the memory holds stays as it is; nothing outside the range is touched. Huge pages
// are only a hint: where the kernel refuses them, ordinary pages are faulted in. Once
// `abandoned` (may be null) reads true, the pieces not yet done are skipped.
inline void prefaultFresh(void* begin, std::size_t bytes, const std::atomic<bool>* abandoned = nullptr) {
    const std::vector<memory::MemoryPiece> pieces = memory::faultPieces(begin, bytes);
    forEachItem(pieces.size(), [&](std::size_t i) {
        if (abandoned && abandoned->load(std::memory_order_relaxed)) return;
        memory::faultIn(pieces[i]);
    });
}

// Working memory for every thread of a task arena at once, for parallel work whose threads
// each want a part of the same size: one block, on huge pages from its first byte to its
// last and faulted in from every core (a part per thread from the allocator would be
// faulted in 4 KiB at a time, every time), each part starting a page of its own (a huge
// one where a part fills one). Made ahead, while something else runs, it takes the cost
// of first touching fresh memory out of the work. `abandoned`: as for prefaultFresh.
class ThreadParts {
public:
    ThreadParts() = default;
    // A part of `floats` for each thread of the calling thread's arena.
    explicit ThreadParts(std::size_t floats, const std::atomic<bool>* abandoned = nullptr) {
        if (floats == 0) return;
        constexpr std::size_t kPageFloats = 4096 / sizeof(float),
                              kHugePageFloats = (std::size_t(2) << 20) / sizeof(float);
        const std::size_t page = floats >= kHugePageFloats ? kHugePageFloats : kPageFloats;
        parts_ = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
        partFloats_ = (floats + page - 1) / page * page;
        // Whole huge pages, as the storage rounds to anyway: all of it is usable once
        // handed on (block()).
        blockFloats_ = (parts_ * partFloats_ + kHugePageFloats - 1) / kHugePageFloats * kHugePageFloats;
        block_.reset(memory::allocateFloats(blockFloats_, 0));
        held_ = std::make_unique<bool[]>(parts_);
        prefaultFresh(block_.get(), parts_ * partFloats_ * sizeof(float), abandoned);
    }
    // The calling thread's part, by its index in its arena, when there is one of at
    // least `floats`; else null.
    float* mine(std::size_t floats) const {
        const int i = tbb::this_task_arena::current_thread_index();
        if (!block_ || i < 0 || std::size_t(i) >= parts_ || floats > partFloats_) return nullptr;
        return block_.get() + std::size_t(i) * partFloats_;
    }

    // The calling thread's part (as mine) held while the claim lives. Work this thread
    // takes on while it holds its part (a task stolen inside the work that uses it) gets
    // an empty claim and must find room of its own.
    class Claim {
    public:
        Claim() = default;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() {
            if (held_) *held_ = false;
        }
        float* data() const { return data_; }

    private:
        friend class ThreadParts;
        Claim(float* data, bool* held) : data_(data), held_(held) {}
        float* data_ = nullptr;
        bool* held_ = nullptr;
    };
    // The whole block and its length in floats, handed on once the parallel work that
    // used the parts is over, for other work to reuse memory already faulted in; no parts
    // are left.
    struct Block {
        std::unique_ptr<float, memory::FreeFloats> floats;
        std::size_t count = 0;
    };
    Block block() && {
        parts_ = partFloats_ = 0;
        held_.reset();
        return {std::move(block_), std::exchange(blockFloats_, 0)};
    }

    Claim claim(std::size_t floats) const {
        float* part = mine(floats);
        if (!part) return Claim();
        bool& held = held_[std::size_t(tbb::this_task_arena::current_thread_index())];
        if (held) return Claim();
        held = true;
        return Claim(part, &held);
    }

private:
    std::unique_ptr<float, memory::FreeFloats> block_;
    std::size_t parts_ = 0, partFloats_ = 0, blockFloats_ = 0;
    // One flag a thread, each only ever touched by its own thread.
    std::unique_ptr<bool[]> held_;
};

} // namespace vesk::image
