#pragma once
// The update feed: RSS 2.0 with the items of the namespace "urn:app.zavon.update:1"
// (prefix "zu" by convention; the namespace, not the prefix, is what counts).
//
//   <rss version="2.0" xmlns:zu="urn:app.zavon.update:1"><channel>
//     <item>
//       <zu:version>1.4.0</zu:version>
//       <zu:channel>beta</zu:channel>                  optional; none: the default channel
//       <link>https://…/notes</link>                    optional; kept only when https
//       <enclosure url="https://…/Vesk-1.4.0.tar.xz" length="123456"
//                  zu:signature="BASE64 of 64 bytes"/>  exactly one
//     </item>
//   </channel></rss>
//
// An item without a valid version, an https enclosure URL, a length of 1 B to 1 GiB
// and a signature of exactly 64 bytes (strict base64) is skipped. A document with a
// DTD, malformed XML or more than 1 MiB fails as a whole.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/UpdateEngine/UpdateVersion.h"

namespace vesk {

inline constexpr const char* kUpdateFeedNamespace = "urn:app.zavon.update:1";
inline constexpr qsizetype kMaxUpdateFeedBytes = 1 << 20;
inline constexpr std::uint64_t kMaxUpdateLength = std::uint64_t{1} << 30;

using Ed25519Signature = std::array<std::uint8_t, 64>;

struct UpdateItem {
    std::string versionText;
    UpdateVersion version;
    std::optional<std::string> channel;
    // The item's `link` as written. It is read only for the update on offer, so it is
    // checked then: parsing an address costs as much as a quarter of reading its item.
    QString notesLink;
    // The notes' address when the link is an https one.
    std::optional<QUrl> notesURL() const;
    QUrl url;
    std::uint64_t length = 0;
    Ed25519Signature signature{};
};

// The valid items in document order, or a failure description (for logs).
Expected<std::vector<UpdateItem>, std::string> parseUpdateFeed(const QByteArray& document);

// The newest item of the default channel (no channel) or of one in `allowedChannels`.
std::optional<UpdateItem> newestUpdateItem(const std::vector<UpdateItem>& items,
                                           const std::set<std::string>& allowedChannels);

// Strict base64 of exactly 64 bytes.
std::optional<Ed25519Signature> decodeSignature(const QByteArray& base64);

} // namespace vesk
