// Versions by precedence, and the feed reader: valid and skipped items, documents that
// fail as a whole, and the newest item of the allowed channels.

#include <gtest/gtest.h>

#include "ZavonUpdate/UpdateEngine/UpdateFeed.h"

namespace vesk {
namespace {

// Each pair must compare both ways. Numeric parts compare as numbers ("1.9" < "1.10", "9.99" <
// "10.0"), and a prerelease sorts below its release. Within a prerelease, numeric identifiers
// compare as numbers and sort below alphanumeric ones ("2.0-1" < "2.0-alpha"), and on a tie more
// identifiers win ("2.0-beta" < "2.0-beta.1"). Missing trailing parts count as zero.
TEST(UpdateVersionTests, PrecedenceTable) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    const Case cases[] = {
        {"1.9", "1.10"},          {"1.2.3", "1.2.4"},        {"0.0.0-dev", "0.0.1"},   {"2.0-beta", "2.0"},
        {"2.0-alpha", "2.0-beta"}, {"2.0-beta.2", "2.0-beta.11"}, {"2.0-beta", "2.0-beta.1"}, {"2.0-1", "2.0-alpha"},
        {"1", "1.0.1"},           {"9.99", "10.0"},
    };
    for (const auto& c : cases) {
        auto a = UpdateVersion::parse(c.lower), b = UpdateVersion::parse(c.higher);
        ASSERT_TRUE(a && b) << c.lower << " " << c.higher;
        EXPECT_LT(*a, *b) << c.lower << " < " << c.higher;
        EXPECT_GT(*b, *a) << c.higher << " > " << c.lower;
    }
    EXPECT_EQ(*UpdateVersion::parse("1.2"), *UpdateVersion::parse("1.2.0"));
    // Rejected forms include an empty part, a "v" prefix, an empty or spaced prerelease
    // identifier, a non-numeric part, and a twenty-digit part.
    for (const char* bad : {"", "1.", ".1", "1..2", "v1.2", "1.2-", "1.2-be ta", "1.2-a..b", "99999999999999999999", "1.x"})
        EXPECT_FALSE(UpdateVersion::parse(bad)) << bad;
}

// The defaults describe one item the parser keeps, and each test changes only what it checks. The
// signature is base64 of 64 bytes, the Ed25519 signature size. An empty channel or link leaves
// that element out.
struct FeedItemSpec {
    std::string version = "2.0.0";
    std::string channel;
    std::string link;
    std::string url = "https://dl.example.com/Vesk-2.0.0.tar.xz";
    std::string length = "1234";
    std::string signature = QByteArray(64, 'S').toBase64().toStdString();
    int enclosures = 1;
};

// Values are concatenated without escaping, so they must not contain XML markup characters. The
// enclosures field repeats the enclosure element that many times.
std::string feedItemXml(const FeedItemSpec& s) {
    std::string xml = "<item><title>x</title><zu:version>" + s.version + "</zu:version>";
    if (!s.channel.empty()) xml += "<zu:channel>" + s.channel + "</zu:channel>";
    if (!s.link.empty()) xml += "<link>" + s.link + "</link>";
    for (int i = 0; i < s.enclosures; ++i)
        xml += "<enclosure url=\"" + s.url + "\" length=\"" + s.length + "\" zu:signature=\"" + s.signature + "\" type=\"application/octet-stream\"/>";
    return xml + "</item>";
}

QByteArray feedDocument(const std::vector<FeedItemSpec>& items) {
    // The zu prefix is bound to the update namespace URI. Items go inside the RSS 2.0 channel
    // element.
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:zu="urn:app.zavon.update:1"><channel><title>Vesk</title>)";
    for (const auto& item : items) xml += feedItemXml(item);
    return QByteArray::fromStdString(xml + "</channel></rss>");
}

// Each case changes the default item. The document must still parse, and the item is either kept
// or silently skipped (size 1 or 0). Length 1073741824, which is 2^30, is kept and one byte more
// is not. The signature must be padded base64 of exactly 64 bytes, and exactly one enclosure is
// allowed.
TEST(UpdateFeedTests, ItemTable) {
    struct Case {
        const char* name;
        std::function<void(FeedItemSpec&)> change;
        bool kept;
    };
    const Case cases[] = {
        {"complete", [](FeedItemSpec&) {}, true},
        {"no version", [](FeedItemSpec& s) { s.version = ""; }, false},
        {"text version", [](FeedItemSpec& s) { s.version = "new"; }, false},
        {"http enclosure", [](FeedItemSpec& s) { s.url = "http://dl.example.com/v.tar"; }, false},
        {"relative enclosure", [](FeedItemSpec& s) { s.url = "/v.tar"; }, false},
        {"zero length", [](FeedItemSpec& s) { s.length = "0"; }, false},
        {"1 GiB", [](FeedItemSpec& s) { s.length = "1073741824"; }, true},
        {"1 GiB + 1", [](FeedItemSpec& s) { s.length = "1073741825"; }, false},
        {"negative length", [](FeedItemSpec& s) { s.length = "-5"; }, false},
        {"63-byte signature", [](FeedItemSpec& s) { s.signature = QByteArray(63, 'S').toBase64().toStdString(); }, false},
        {"65-byte signature", [](FeedItemSpec& s) { s.signature = QByteArray(65, 'S').toBase64().toStdString(); }, false},
        {"signature with a stray character", [](FeedItemSpec& s) { s.signature.insert(10, "*"); }, false},
        {"signature without padding", [](FeedItemSpec& s) { s.signature.erase(s.signature.find('=')); }, false},
        {"two enclosures", [](FeedItemSpec& s) { s.enclosures = 2; }, false},
        {"no enclosure", [](FeedItemSpec& s) { s.enclosures = 0; }, false},
    };
    for (const auto& c : cases) {
        FeedItemSpec spec;
        c.change(spec);
        // A bad item never fails the whole document, so the parse result is asserted true in every
        // case.
        auto items = parseUpdateFeed(feedDocument({spec}));
        ASSERT_TRUE(items) << c.name << ": " << items.error();
        EXPECT_EQ(items->size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST(UpdateFeedTests, FieldsOfAnItem) {
    FeedItemSpec spec;
    spec.channel = "beta";
    spec.link = "https://vesk.example.com/notes";
    auto items = parseUpdateFeed(feedDocument({spec}));
    ASSERT_TRUE(items && items->size() == 1);
    const UpdateItem& item = items->front();
    EXPECT_EQ(item.versionText, "2.0.0");
    EXPECT_EQ(item.channel, std::optional<std::string>("beta"));
    EXPECT_EQ(item.notesURL(), QUrl("https://vesk.example.com/notes"));
    EXPECT_EQ(item.url, QUrl("https://dl.example.com/Vesk-2.0.0.tar.xz"));
    EXPECT_EQ(item.length, 1234u);
    EXPECT_EQ(item.signature[0], 'S');
    spec.link = "http://vesk.example.com/notes";
    // The item itself is still parsed; only its notes link is withheld because it is not https.
    EXPECT_FALSE(parseUpdateFeed(feedDocument({spec}))->front().notesURL()); // shown only over https
}

// A DTD with an entity, mismatched tags, non-XML text, a wrong root element, empty input and input
// past the size limit each fail the document as a whole.
TEST(UpdateFeedTests, DocumentsThatFail) {
    const QByteArray withDtd = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x "y">]><rss version="2.0" xmlns:zu="urn:app.zavon.update:1"><channel></channel></rss>)";
    EXPECT_FALSE(parseUpdateFeed(withDtd));
    EXPECT_FALSE(parseUpdateFeed("<rss><channel><item></channel></rss>"));
    EXPECT_FALSE(parseUpdateFeed("not xml at all"));
    EXPECT_FALSE(parseUpdateFeed("<feed/>"));
    EXPECT_FALSE(parseUpdateFeed(""));
    QByteArray big = feedDocument({});
    // The 16 bytes kept at the end are "</channel></rss>", so the spaces pad the inside of the
    // document. The cut then makes the input kMaxUpdateFeedBytes + 1 bytes long.
    const QByteArray padded = big.left(big.size() - 16) + QByteArray(kMaxUpdateFeedBytes, ' ') + big.right(16);
    EXPECT_FALSE(parseUpdateFeed(padded.left(kMaxUpdateFeedBytes + 1)));
    // A prefix other than "zu" for the same namespace reads the same.
    QByteArray otherPrefix = feedDocument({FeedItemSpec{}});
    // Elements are matched by namespace URI, not by prefix, so renaming the prefix in both places
    // keeps the item.
    otherPrefix.replace("zu:", "u:").replace("xmlns:zu", "xmlns:u");
    EXPECT_EQ(parseUpdateFeed(otherPrefix)->size(), 1u);
}

// Items without a channel are always eligible, and a channel item only when its channel is
// allowed. With no channels allowed, 1.10.0 wins by numeric order over 1.9.0 and 1.2.0. Allowing
// "beta" makes 3.0.0-beta.1 the newest. An unknown channel changes nothing, and an empty list
// gives no item.
TEST(UpdateFeedTests, NewestOfTheAllowedChannels) {
    std::vector<FeedItemSpec> specs(4);
    specs[0].version = "1.9.0";
    specs[1].version = "1.10.0";
    specs[2].version = "1.2.0";
    specs[3].version = "3.0.0-beta.1";
    specs[3].channel = "beta";
    auto items = parseUpdateFeed(feedDocument(specs));
    ASSERT_TRUE(items);
    EXPECT_EQ(newestUpdateItem(*items, {})->versionText, "1.10.0");
    EXPECT_EQ(newestUpdateItem(*items, {"beta"})->versionText, "3.0.0-beta.1");
    EXPECT_EQ(newestUpdateItem(*items, {"nightly"})->versionText, "1.10.0");
    EXPECT_FALSE(newestUpdateItem({}, {"beta"}));
}

} // namespace
} // namespace vesk
