/*
 * Turns a feed document into update items with Qt's streaming XML reader, and picks the one to
 * offer. parseUpdateFeed walks the document once: fields met inside an `item` go into an
 * ItemFields, and at the item's end itemFrom checks them all and keeps the item or drops it. A
 * document type declaration, an entity reference, a wrong root or malformed XML fails the whole
 * document. newestUpdateItem then picks among the kept items by channel and version.
 */
#include "ZavonUpdate/UpdateEngine/UpdateFeed.h"

#include <cstring>

#include <QXmlStreamReader>

namespace vesk {

namespace {

std::optional<QUrl> httpsURL(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<std::uint64_t> declaredLength(QStringView text) {
    // At most 10 digits, so the value stays below 10^10 and cannot overflow 64 bits. It is checked
    // against 1 GiB only after the loop: "1073741825" parses, then fails the range check.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (QChar c : text) {
        // Digits only, so a sign, a space or a decimal point rejects the length; leading zeros
        // pass ("0123" is 123).
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
    }
    if (value < 1 || value > kMaxUpdateLength) return std::nullopt;
    return value;
}

struct ItemFields {
    std::optional<QString> version;
    std::optional<QString> channel;
    std::optional<QString> link;
    // Counts every enclosure, while the three enclosure fields keep only the last one seen, so
    // itemFrom can refuse items with more than one.
    int enclosures = 0;
    QString enclosureURL;
    QString enclosureLength;
    QByteArray enclosureSignature;
};

std::optional<UpdateItem> itemFrom(const ItemFields& fields) {
    if (!fields.version || fields.enclosures != 1) return std::nullopt;
    // The version text is kept trimmed, just as it was parsed.
    std::string versionText = fields.version->trimmed().toStdString();
    auto version = UpdateVersion::parse(versionText);
    auto url = httpsURL(fields.enclosureURL);
    auto length = declaredLength(fields.enclosureLength);
    auto signature = decodeSignature(fields.enclosureSignature);
    if (!version || !url || !length || !signature) return std::nullopt;
    UpdateItem item;
    item.versionText = std::move(versionText);
    item.version = std::move(*version);
    if (fields.channel) {
        QString channel = fields.channel->trimmed();
        // A channel that is empty after trimming counts as no channel, which puts the item in the
        // default channel.
        if (!channel.isEmpty()) item.channel = channel.toStdString();
    }
    // The link is kept unchecked; notesURL checks it when asked.
    if (fields.link) item.notesLink = fields.link->trimmed();
    item.url = *url;
    item.length = *length;
    item.signature = *signature;
    return item;
}

} // namespace

std::optional<QUrl> UpdateItem::notesURL() const { return notesLink.isEmpty() ? std::nullopt : httpsURL(notesLink); }

std::optional<Ed25519Signature> decodeSignature(const QByteArray& base64) {
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // Any 64-byte value re-encodes to 88 characters ending in "==", so a missing pad, whitespace
    // or a line break fails this comparison.
    if (!decoded || decoded.decoded.size() != 64) return std::nullopt;
    // Only the canonical spelling: no stray characters the decoder might have let pass.
    if (decoded.decoded.toBase64() != base64) return std::nullopt;
    Ed25519Signature signature;
    std::memcpy(signature.data(), decoded.decoded.constData(), signature.size());
    return signature;
}

Expected<std::vector<UpdateItem>, std::string> parseUpdateFeed(const QByteArray& document) {
    // Exactly 1 MiB is still read; one byte more fails before any parsing.
    if (document.size() > kMaxUpdateFeedBytes) return unexpected(std::string("larger than 1 MiB"));
    const QString ns = QString::fromLatin1(kUpdateFeedNamespace);
    QXmlStreamReader reader(document);
    std::vector<UpdateItem> items;
    bool sawRoot = false;
    std::optional<ItemFields> item;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return unexpected(std::string("a document type declaration"));
        case QXmlStreamReader::EntityReference:
            return unexpected(std::string("an entity reference"));
        case QXmlStreamReader::StartElement: {
            if (!sawRoot) {
                sawRoot = true;
                // The root must be a plain `rss` with no namespace; anything else fails at once.
                if (reader.name() != QLatin1String("rss") || !reader.namespaceUri().isEmpty())
                    return unexpected(std::string("not an RSS document"));
                break;
            }
            const bool ours = reader.namespaceUri() == ns;
            const bool plain = reader.namespaceUri().isEmpty();
            if (!item) {
                // Outside an item nothing is skipped, so the reader descends through `channel` to
                // reach its items.
                if (plain && reader.name() == QLatin1String("item")) item.emplace();
                break;
            }
            if (ours && reader.name() == QLatin1String("version")) {
                // A repeated version element overwrites the earlier one; child elements inside it
                // are left out of the text.
                item->version = reader.readElementText(QXmlStreamReader::SkipChildElements);
            } else if (ours && reader.name() == QLatin1String("channel")) {
                item->channel = reader.readElementText(QXmlStreamReader::SkipChildElements);
            } else if (plain && reader.name() == QLatin1String("link")) {
                item->link = reader.readElementText(QXmlStreamReader::SkipChildElements);
            } else if (plain && reader.name() == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                ++item->enclosures;
                item->enclosureURL = attributes.value(QLatin1String("url")).toString();
                item->enclosureLength = attributes.value(QLatin1String("length")).toString();
                // Only a signature attribute in the feed namespace counts; an unprefixed
                // `signature` is ignored.
                item->enclosureSignature = attributes.value(ns, QLatin1String("signature")).toLatin1();
                reader.skipCurrentElement();
            } else {
                // Unknown elements inside an item are skipped whole, so an `item` nested there
                // never starts a second item.
                reader.skipCurrentElement();
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (item && reader.namespaceUri().isEmpty() && reader.name() == QLatin1String("item")) {
                // Items that fail any check are dropped silently; the rest keep document order.
                if (auto valid = itemFrom(*item)) items.push_back(std::move(*valid));
                item.reset();
            }
            break;
        default:
            break;
        }
    }
    // After a reader error, even the items already collected are discarded.
    if (reader.hasError()) return unexpected("malformed XML: " + reader.errorString().toStdString());
    if (!sawRoot) return unexpected(std::string("no document element"));
    return items;
}

std::optional<UpdateItem> newestUpdateItem(const std::vector<UpdateItem>& items, const std::set<std::string>& allowedChannels) {
    const UpdateItem* newest = nullptr;
    for (const auto& item : items) {
        // Items without a channel are always eligible; a named channel must be in the set.
        if (item.channel && !allowedChannels.contains(*item.channel)) continue;
        // The comparison is strict, so of two items with equal versions the first in the document
        // wins.
        if (!newest || item.version > newest->version) newest = &item;
    }
    if (!newest) return std::nullopt;
    return *newest;
}

} // namespace vesk
