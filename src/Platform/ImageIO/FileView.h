#pragma once
// A read-only view of part of an opened file, mapped from the system's file cache: the
// pages are the cache's own, so reading them costs no fresh memory and no copy. Never
// written through.
//
// Another program may cut the file short while a view of it is read. Reading a mapped
// page beyond the file's new end would stop the process with SIGBUS; instead every view
// is guarded: such a page is replaced by zeros and the view remembers it. The part of
// the file's new last page past its end reads as zeros with no signal at all, so
// `lost()` also compares the file's size now with the view's end: a reader can tell
// its data apart from the file's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesk::imageio {

class FileView {
public:
    FileView() = default;
    ~FileView();
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&& other) noexcept;
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Bytes [offset, offset + length) of descriptor `fd`, when the file holds them now
    // and the system maps them; else an empty view (readers then read the file instead).
    static FileView map(int fd, std::uint64_t offset, std::size_t length);

    bool empty() const { return data_ == nullptr; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // True once part of the view was cut off the file (those bytes read as zeros).
    bool lost() const;

private:
    void release() noexcept;

    void* base_ = nullptr; // the mapping, from a page boundary
    std::size_t mapped_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1; // the guard's record of the mapping
    int fd_ = -1;   // the file, held open to compare its size with end_
    std::uint64_t end_ = 0;
};

} // namespace vesk::imageio
