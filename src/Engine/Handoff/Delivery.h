#pragma once
// One delivery: the merged request a consume run hands out, and everything that keeps
// it safe until the photo library has adopted it. The real resources hold the two
// folders, the drain lock and the locked ".delivery.json"; while they are open no other
// consume runs, in this process or another.
//
// acknowledge() renames the journal to ".acknowledged-<UUID>.json" (so the request is
// never delivered again), flushes the folder, removes the claims the journal lists and
// finally the acknowledged journal. Dropping an unacknowledged delivery closes its
// descriptors, which releases the drain lock and leaves ".delivery.json" for the next
// run to deliver again.
//
// Locks: the delivery's lock is held through acknowledge(); the resources' own lock is
// taken only around their state, always after the delivery's, never the reverse.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::StudioHandoff {

// Flushes an open folder and tells whether its entries are durable.
using SynchronizeFolder = std::function<bool(int descriptor)>;

// fsync of the folder; a file system that cannot sync folders (EINVAL) counts as done.
bool synchronizeFolderWithFsync(int descriptor);

// What a delivery keeps until it is acknowledged or dropped.
class DeliveryResources {
public:
    virtual ~DeliveryResources() = default;
    // The file-system work of acknowledgement; true once the journal can no longer be
    // taken for a pending delivery.
    virtual bool acknowledge() = 0;
    // Closes what the resources hold, once.
    virtual void closeAll() = 0;
};

// The resources a consume run makes: both folders, the drain lock and the locked
// journal with its contents. They own the descriptors; only closeAll() closes them
// (journal, drain lock, inbox, support), and the destructor calls it.
std::unique_ptr<DeliveryResources> makeDeliveryResources(DirectoryHandle support, DirectoryHandle inbox,
                                                         OwnedDescriptor drainLock, OwnedDescriptor journalDescriptor,
                                                         DeliveryJournal journal, SynchronizeFolder synchronizeFolder);

class Delivery {
public:
    Delivery(Request request, std::unique_ptr<DeliveryResources> resources);
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    const Request& request() const { return request_; }
    const std::vector<fs::path>& files() const { return request_.files; }
    const std::optional<fs::path>& select() const { return request_.select; }

    // True when acknowledged, now or earlier. Synchronous; may be called again after
    // false. On success the resources are closed at once.
    bool acknowledge();
    bool didAcknowledge() const;

private:
    const Request request_;
    mutable std::mutex mutex_;
    std::unique_ptr<DeliveryResources> resources_;
    bool didAcknowledge_ = false;
};

} // namespace vesk::StudioHandoff
