#pragma once
// Where the hand-off lives and how its two private folders are opened.
//
//   hand-off URL   $XDG_DATA_HOME/Vesk/handoff.json   (the single-file request)
//   support folder $XDG_DATA_HOME/Vesk                (journal, drain lock, its claims)
//   inbox folder   $XDG_DATA_HOME/Vesk/handoff-inbox  (the culling application's requests)
//
// The data home may itself be a symbolic link (it often is on Linux): it is resolved
// once with realpath. Below it, "Vesk" and "handoff-inbox" are created 0700 when missing
// and opened with openat(O_NOFOLLOW | O_DIRECTORY), so a link there is refused. Every
// later step works relative to the descriptors handed out here.
//
// The culling application wakes a running editor with the session-bus signal below
// after it has dropped a request; only its arrival matters.

#include <cstdint>
#include <optional>
#include <string_view>

#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::StudioHandoff {

inline constexpr std::string_view kSingleFileRequestName = "handoff.json";
inline constexpr std::string_view kInboxFolderName = "handoff-inbox";
inline constexpr std::string_view kSupportOrderPrefix = "0";
inline constexpr std::string_view kInboxOrderPrefix = "1";

// The wake notification: a D-Bus signal without arguments on the session bus.
struct WakeSignal {
    static constexpr std::string_view path = "/app/zavon/vesk/StudioHandoff";
    static constexpr std::string_view interface = "app.zavon.vesk.StudioHandoff";
    static constexpr std::string_view member = "WakeV2";
};

// The application data folder (not created), then "handoff.json". Never fails.
fs::path handoffURL();

// The folder of the hand-off URL, then "handoff-inbox".
fs::path inboxURL(const fs::path& handoffURL);

// Creates the folder when needed and opens it when it is a private folder of the
// effective user (a directory it owns, left at mode 0700). `url` is the support folder
// (the hand-off URL's folder) or, for the inbox, "handoff-inbox" inside it. Nothing,
// and no descriptor left open, for anything else.
std::optional<DirectoryHandle> openPrivateDirectory(const fs::path& url, ClaimLocation location,
                                                    std::string_view orderPrefix);

// Every ownership test of the protocol: the owner is the effective user.
bool ownershipMatches(std::uint32_t owner, std::uint32_t effectiveUserID);

// A regular file owned by the effective user.
bool backlogArtifactSafetyMatches(std::uint16_t mode, std::uint32_t owner, std::uint32_t effectiveUserID);

} // namespace vesk::StudioHandoff
