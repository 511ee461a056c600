#include "Platform/ImageIO/FileView.h"

#include <array>
#include <csignal>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::imageio {

namespace {

// The guarded mappings, for the signal handler: a fixed table it can read without
// locks. `begin` is set last and cleared first, so the handler only ever sees a slot
// whose end and flag are those of a live mapping.
struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> lost{false};
    std::atomic<bool> taken{false};
};
constexpr int kGuardSlots = 64;
std::array<GuardSlot, kGuardSlots> guardSlots;
struct sigaction previousBusAction {};
std::once_flag guardInstalled;

std::uintptr_t pageSize() {
    static const std::uintptr_t size = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    return size;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code == BUS_ADRERR) {
        for (GuardSlot& slot : guardSlots) {
            const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_relaxed)) continue;
            // The file was cut short under the view: the page reads as zeros from now on
            // (mmap is a plain system call, safe here), and the view knows.
            const std::uintptr_t page = at & ~(pageSize() - 1);
            void* zeros = ::mmap(reinterpret_cast<void*>(page), pageSize(), PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros == MAP_FAILED) break;
            slot.lost.store(true, std::memory_order_relaxed);
            return;
        }
    }
    // Not a guarded view's: whatever handled the signal before.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_IGN && previousBusAction.sa_handler != SIG_DFL &&
               previousBusAction.sa_handler != nullptr) {
        previousBusAction.sa_handler(signal);
    } else {
        // The default action: ends the process as the signal would have.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

void installGuard() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusAction);
}

int takeSlot(std::uintptr_t begin, std::uintptr_t end) {
    for (int i = 0; i < kGuardSlots; ++i) {
        GuardSlot& slot = guardSlots[std::size_t(i)];
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
        slot.lost.store(false, std::memory_order_relaxed);
        slot.end.store(end, std::memory_order_relaxed);
        slot.begin.store(begin, std::memory_order_release);
        return i;
    }
    return -1;
}

} // namespace

FileView FileView::map(int fd, std::uint64_t offset, std::size_t length) {
    FileView view;
    if (fd < 0 || length == 0) return view;
    // The size now, not when the file was opened: a file cut since then is read instead,
    // and that read finds it short.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || offset > std::uint64_t(st.st_size) ||
        length > std::uint64_t(st.st_size) - offset)
        return view;
    std::call_once(guardInstalled, installGuard);
    const std::uint64_t start = offset & ~std::uint64_t(pageSize() - 1);
    const std::size_t mapped = std::size_t(offset - start) + length;
    void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, off_t(start));
    if (base == MAP_FAILED) return view;
    const auto first = reinterpret_cast<std::uintptr_t>(base);
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int slot = held < 0 ? -1 : takeSlot(first, first + mapped);
    if (slot < 0) {
        if (held >= 0) ::close(held);
        ::munmap(base, mapped);
        return view;
    }
    // Read ahead of the first rows asked for, where the file is not in the cache yet.
    (void)::madvise(base, mapped, MADV_WILLNEED);
    view.base_ = base;
    view.mapped_ = mapped;
    view.data_ = static_cast<const std::uint8_t*>(base) + (offset - start);
    view.size_ = length;
    view.slot_ = slot;
    view.fd_ = held;
    view.end_ = offset + length;
    return view;
}

bool FileView::lost() const {
    if (slot_ < 0) return false;
    if (guardSlots[std::size_t(slot_)].lost.load(std::memory_order_relaxed)) return true;
    struct stat st {};
    return ::fstat(fd_, &st) != 0 || st.st_size < 0 || std::uint64_t(st.st_size) < end_;
}

void FileView::release() noexcept {
    if (slot_ >= 0) {
        GuardSlot& slot = guardSlots[std::size_t(slot_)];
        slot.begin.store(0, std::memory_order_release);
        slot.taken.store(false, std::memory_order_release);
    }
    if (fd_ >= 0) ::close(fd_);
    if (base_) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
    slot_ = -1;
    fd_ = -1;
    end_ = 0;
}

FileView::~FileView() { release(); }

FileView::FileView(FileView&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      slot_(std::exchange(other.slot_, -1)), fd_(std::exchange(other.fd_, -1)), end_(std::exchange(other.end_, 0)) {}

FileView& FileView::operator=(FileView&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        slot_ = std::exchange(other.slot_, -1);
        fd_ = std::exchange(other.fd_, -1);
        end_ = std::exchange(other.end_, 0);
    }
    return *this;
}

} // namespace vesk::imageio
