#pragma once
// What the session library tells its host, the editor state.
//
// The library holds its host weakly: attach it with a std::weak_ptr. A host that is
// not itself owned by a shared_ptr can hand out an anchor that it resets in its
// destructor:
//     std::shared_ptr<SessionLibraryHost> anchor_{this, [](SessionLibraryHost*) {}};
//     library.attach(anchor_);
// A library whose host is gone skips every call. All calls come on the main thread.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

class SessionLibraryHost {
public:
    virtual ~SessionLibraryHost() = default;

    // A folder scan was adopted; `scanFailure` is the user-facing failure text, or
    // nothing after a successful scan (also one that found no images).
    virtual void finishOpen(const std::optional<std::string>& scanFailure) = 0;
    // A file-list load was adopted; `select` is the file to select, if any.
    virtual void finishHandoffOpen(const std::optional<std::filesystem::path>& select) = 0;
    // keepersOnly or hideRejects changed outside an open. The library's visible list
    // is already the new one.
    virtual void sessionLibraryFilterDidChange() = 0;

protected:
    SessionLibraryHost() = default;
    SessionLibraryHost(const SessionLibraryHost&) = default;
    SessionLibraryHost& operator=(const SessionLibraryHost&) = default;
};

// Whether a handed-over file list was shown. The completion that carries it is called
// exactly once, on the main thread.
enum class HandoffAdoptionResult {
    adopted,    // the list became the session's images (the host was told just before)
    superseded, // a newer open or a reset retired the load first; the list was not shown
};

} // namespace vesk
