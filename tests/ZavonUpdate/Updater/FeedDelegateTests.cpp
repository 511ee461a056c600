// The feed delegate: its bearer header, feed address, header scoping, permission gate
// and the mapping of aborted checks to states.

#include <gtest/gtest.h>

#include <QNetworkRequest>
#include <QUrlQuery>

#include "ZavonUpdate/Updater/UpdateFeedDelegate.h"

namespace vesk {
namespace {

using K = ZavonUpdateCheckState::Kind;

// The token provider reads the token member at each call, so tests change f.token between calls.
// The token is declared before the delegate, so it exists when the delegate is built. Every
// reported state is appended in order.
struct DelegateFixture {
    std::optional<std::string> token = "tok";
    std::vector<ZavonUpdateCheckState> reported;
    UpdateFeedDelegate delegate{"vesk", QUrl("https://feed.example.com/functions/v1/appcast"), std::nullopt,
                                [this] { return token; }};
    DelegateFixture() {
        delegate.setStateHandler([this](const ZavonUpdateCheckState& s) { reported.push_back(s); });
    }
};

// The bottom error is wrapped under depth layers of an "other.domain" error described as
// "wrapper", so any non-zero depth has "wrapper" as its outer description; depth 0 returns the
// bottom unchanged.
UpdateError chainOf(int depth, UpdateError bottom) {
    UpdateError error = std::move(bottom);
    for (int i = 0; i < depth; ++i) error = UpdateError{"other.domain", 7, "wrapper", -1, nullptr}.over(error);
    return error;
}

// A feed failure from the engine carries status 401; the tests vary only its description.
UpdateError feedFailure(std::string description) {
    return UpdateError::engine(UpdateEngineCode::feedFailed, std::move(description), 401);
}

// The token is used verbatim, with inner spaces kept. An empty or missing token gives no headers,
// and hasAuthorization is false.
TEST(UpdateFeedDelegateTests, BearerHeaderFromTheToken) {
    DelegateFixture f;
    EXPECT_EQ(f.delegate.authHeaders(), (UpdateHeaders{{"Authorization", "Bearer tok"}}));
    f.token = "t o k";
    EXPECT_EQ(f.delegate.authHeaders(), (UpdateHeaders{{"Authorization", "Bearer t o k"}})); // never trimmed
    f.token = "";
    EXPECT_TRUE(f.delegate.authHeaders().empty());
    EXPECT_FALSE(f.delegate.hasAuthorization());
    f.token.reset();
    EXPECT_TRUE(f.delegate.authHeaders().empty());
}

// A token that could never be valid is no token: no header that it would break, and
// a check is refused as unauthenticated; a download request gets no "Authorization".
TEST(UpdateFeedDelegateTests, ATokenThatIsNotOneGivesNoHeader) {
    // Rejected tokens are: CR LF that would inject a header, an embedded NUL (the string is 5
    // bytes), DEL, non-ASCII bytes, 16385 bytes, whitespace only, and leading or trailing spaces.
    // Each gives no header, an unauthenticated refusal, and removal of an Authorization already on
    // a download request.
    for (const std::string& token : {std::string("tok\r\nX-Injected: yes"), std::string("tok\0x", 5),
                                     std::string("tok\x7f"), std::string("t\xc3\xa9"), std::string(16 * 1024 + 1, 'a'),
                                     std::string(" "), std::string("  "), std::string(" tok"), std::string("tok ")}) {
        DelegateFixture f;
        f.token = token;
        EXPECT_TRUE(f.delegate.authHeaders().empty());
        auto refusal = f.delegate.validateUpdateCheckPermission(UpdateCheckKind::userInitiated);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(asUpdateCheckError(*refusal), ZavonUpdateCheckError::unauthenticated);
        QNetworkRequest download(QUrl("https://feed.example.com/dl/Vesk.tar.xz"));
        download.setRawHeader("Authorization", "Bearer stale");
        f.delegate.applyAuthorization(download);
        EXPECT_FALSE(download.hasRawHeader("Authorization"));
    }
    // 16384 bytes is the longest token still accepted, one below the rejected 16385.
    DelegateFixture longest;
    longest.token = std::string(16 * 1024, 'a');
    EXPECT_EQ(longest.delegate.authHeaders(), (UpdateHeaders{{"Authorization", "Bearer " + *longest.token}}));
}

// The app query item is set to the delegate's app name. Every existing "app" item is removed and
// one is appended at the end, while the other items keep their order; for example "app=x&b=1"
// becomes "b=1&app=vesk". The path never changes, and a URL with an invalid host gives no address.
TEST(UpdateFeedDelegateTests, FeedAddressTable) {
    struct Case {
        const char* given;
        const char* expectedQuery;
    };
    const Case cases[] = {
        {"https://h.example/functions/v1/appcast", "app=vesk"},
        {"https://h.example/f?b=1&app=x&app=y", "b=1&app=vesk"},
        {"https://h.example/f?app=x&b=1", "b=1&app=vesk"},
        {"https://h.example/f?a=1&b=2", "a=1&b=2&app=vesk"},
    };
    for (const auto& c : cases) {
        UpdateFeedDelegate delegate("vesk", QUrl(c.given), std::nullopt, [] { return std::nullopt; });
        auto url = delegate.resolvedFeedURL();
        ASSERT_TRUE(url) << c.given;
        EXPECT_EQ(url->query().toStdString(), c.expectedQuery) << c.given;
        EXPECT_EQ(url->path(), QUrl(c.given).path());
    }
    UpdateFeedDelegate broken("vesk", QUrl("https://bad host/f"), std::nullopt, [] { return std::nullopt; });
    EXPECT_FALSE(broken.resolvedFeedURL());
}

// No channel configures an empty set, and "beta" configures exactly {"beta"}.
TEST(UpdateFeedDelegateTests, ChannelsOfTheConfiguration) {
    UpdateFeedDelegate none("vesk", QUrl("https://h/f"), std::nullopt, [] { return std::nullopt; });
    UpdateFeedDelegate beta("vesk", QUrl("https://h/f"), "beta", [] { return std::nullopt; });
    EXPECT_TRUE(none.configuredChannels().empty());
    EXPECT_EQ(beta.configuredChannels(), std::set<std::string>{"beta"});
}

// The bearer is added only when the request is https on the feed's host and port, and the feed
// itself is https. The host compares case-insensitively, and an explicit 443 equals the default.
// Otherwise, or without a token, any stale Authorization is removed. On a match, a stale one is
// replaced, as the last case shows.
TEST(UpdateFeedDelegateTests, HeaderScopingTable) {
    struct Case {
        const char* feed;
        const char* request;
        bool hasToken;
        bool alreadyCarriesOne;
        const char* expected; // nullptr: no Authorization field
    };
    const Case cases[] = {
        {"https://feed.example.com/a", "https://feed.example.com/dl/v.tar", true, false, "Bearer tok"},
        {"https://feed.example.com/a", "http://feed.example.com/dl/v.tar", true, true, nullptr},
        {"https://feed.example.com/a", "https://mirror.example.com/dl/v.tar", true, true, nullptr},
        {"https://feed.example.com/a", "https://feed.example.com:8443/dl/v.tar", true, true, nullptr},
        {"https://feed.example.com:443/a", "https://FEED.EXAMPLE.COM/dl/v.tar", true, false, "Bearer tok"},
        {"https://feed.example.com/a", "https://feed.example.com:443/dl", true, false, "Bearer tok"},
        {"http://feed.example.com/a", "https://feed.example.com/dl", true, true, nullptr},
        {"https://feed.example.com/a", "https://feed.example.com/dl", false, true, nullptr},
        {"https://feed.example.com/a", "https://feed.example.com/dl", true, true, "Bearer tok"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> token = c.hasToken ? std::optional<std::string>("tok") : std::nullopt;
        UpdateFeedDelegate delegate("vesk", QUrl(c.feed), std::nullopt, [&token] { return token; });
        QNetworkRequest request{QUrl(c.request)};
        if (c.alreadyCarriesOne) request.setRawHeader("Authorization", "Bearer stale");
        delegate.applyAuthorization(request);
        if (c.expected) {
            EXPECT_EQ(request.rawHeader("Authorization").toStdString(), c.expected) << c.feed << " " << c.request;
        } else {
            EXPECT_FALSE(request.hasRawHeader("Authorization")) << c.feed << " " << c.request;
        }
    }
    UpdateFeedDelegate delegate("vesk", QUrl("https://feed.example.com/a"), std::nullopt, [] { return std::string("tok"); });
    // A request without a URL matches no origin, so its stale header is removed.
    QNetworkRequest noURL;
    noURL.setRawHeader("Authorization", "Bearer stale");
    delegate.applyAuthorization(noURL);
    EXPECT_FALSE(noURL.hasRawHeader("Authorization"));
}

// Each validation records its check kind as the active check, even when it is refused. That active
// kind decides whether a later abort remembers the token.
TEST(UpdateFeedDelegateTests, PermissionSequence) {
    DelegateFixture f;
    // No token: refused as unauthenticated, reported.
    f.token = "";
    auto refusal = f.delegate.validateUpdateCheckPermission(UpdateCheckKind::userInitiated);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(asUpdateCheckError(*refusal), ZavonUpdateCheckError::unauthenticated);
    EXPECT_EQ(f.reported.back(), ZavonUpdateCheckState::of(K::unauthenticated));
    EXPECT_EQ(f.delegate.activeUpdateCheck(), UpdateCheckKind::userInitiated);

    // A token: allowed; the server refuses it in a user check; the same token is refused next.
    f.token = "tok-1";
    f.reported.clear();
    EXPECT_FALSE(f.delegate.validateUpdateCheckPermission(UpdateCheckKind::userInitiated));
    EXPECT_TRUE(f.reported.empty());
    // A 401 abort in a user check reports sessionExpired, remembers the token and clears the
    // active check. The same token is then refused even for a background check.
    f.delegate.didAbort(feedFailure("The update feed could not be loaded. (401)"));
    EXPECT_EQ(f.reported.back(), ZavonUpdateCheckState::of(K::sessionExpired));
    EXPECT_EQ(f.delegate.lastRejectedToken(), std::optional<std::string>("tok-1"));
    EXPECT_FALSE(f.delegate.activeUpdateCheck());
    refusal = f.delegate.validateUpdateCheckPermission(UpdateCheckKind::background);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(asUpdateCheckError(*refusal), ZavonUpdateCheckError::sessionExpired);
    EXPECT_EQ(refusal->description, errorDescription(ZavonUpdateCheckError::sessionExpired));

    // A refreshed token: allowed, and the refused one is forgotten.
    f.token = "tok-2";
    // A different token passes and clears the remembered one.
    EXPECT_FALSE(f.delegate.validateUpdateCheckPermission(UpdateCheckKind::userInitiated));
    EXPECT_FALSE(f.delegate.lastRejectedToken());

    // A refusal in a background check is reported but not remembered.
    f.delegate.validateUpdateCheckPermission(UpdateCheckKind::background);
    f.delegate.didAbort(feedFailure("x (401)"));
    EXPECT_EQ(f.reported.back(), ZavonUpdateCheckState::of(K::sessionExpired));
    EXPECT_FALSE(f.delegate.lastRejectedToken());
    EXPECT_FALSE(f.delegate.validateUpdateCheckPermission(UpdateCheckKind::userInitiated));
}

// Even without a state handler, didAbort clears the active check but remembers no token.
TEST(UpdateFeedDelegateTests, AbortWithoutStateHandlerRecordsNothing) {
    UpdateFeedDelegate delegate("vesk", QUrl("https://h/f"), std::nullopt, [] { return std::string("tok"); });
    delegate.validateUpdateCheckPermission(UpdateCheckKind::userInitiated);
    delegate.didAbort(feedFailure("x (401)"));
    EXPECT_FALSE(delegate.lastRejectedToken());
    EXPECT_FALSE(delegate.activeUpdateCheck());
    // recordAbort remembers for a user check, not for a background one.
    EXPECT_EQ(delegate.recordAbort(feedFailure("x (401)"), UpdateCheckKind::background), ZavonUpdateCheckState::of(K::sessionExpired));
    EXPECT_FALSE(delegate.lastRejectedToken());
    // A missing kind counts as not background, so the token is remembered.
    delegate.recordAbort(feedFailure("x (401)"), std::nullopt); // no kind recorded: not background
    EXPECT_EQ(delegate.lastRejectedToken(), std::optional<std::string>("tok"));
}

// Own check errors map to their own states. Engine code 1001 means up to date only at the top of
// the chain. A rejected feed is recognised at the top or up to four wrappers down, but not five.
// It also needs the engine domain and a description ending in "(401)". Anything else fails with
// the outer description.
TEST(UpdateFeedDelegateTests, AbortMappingTable) {
    const UpdateError rejected = feedFailure("The update feed could not be loaded. (401)");
    struct Case {
        const char* name;
        UpdateError error;
        ZavonUpdateCheckState expected;
    };
    const Case cases[] = {
        {"own unauthenticated", toUpdateError(ZavonUpdateCheckError::unauthenticated), ZavonUpdateCheckState::of(K::unauthenticated)},
        {"own expired", toUpdateError(ZavonUpdateCheckError::sessionExpired), ZavonUpdateCheckState::of(K::sessionExpired)},
        {"1001 on top", UpdateError::engine(1001, "none"), ZavonUpdateCheckState::of(K::upToDate)},
        {"1001 only underneath", chainOf(1, UpdateError::engine(1001, "none")), ZavonUpdateCheckState::failed("wrapper")},
        {"401 at the top", rejected, ZavonUpdateCheckState::of(K::sessionExpired)},
        {"401 four levels down", chainOf(4, rejected), ZavonUpdateCheckState::of(K::sessionExpired)},
        {"401 five levels down", chainOf(5, rejected), ZavonUpdateCheckState::failed("wrapper")},
        {"(401) not last", feedFailure("refused (401) by server"), ZavonUpdateCheckState::failed("refused (401) by server")},
        {"(401) in another domain", UpdateError{"other", 2001, "x (401)", 401, nullptr}, ZavonUpdateCheckState::failed("x (401)")},
        {"2001 with another status", feedFailure("x (403)"), ZavonUpdateCheckState::failed("x (403)")},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateFeedDelegate::state(c.error), c.expected) << c.name;
}

// Not finding an update reports up to date whatever its error, and a valid update reports
// updateAvailable, in call order.
TEST(UpdateFeedDelegateTests, NotFoundIsUpToDateWhateverItsError) {
    DelegateFixture f;
    f.delegate.didNotFindUpdate(UpdateError{"other", 99, "odd", -1, nullptr});
    f.delegate.didFindValidUpdate(UpdateItem{});
    ASSERT_EQ(f.reported.size(), 2u);
    EXPECT_EQ(f.reported[0], ZavonUpdateCheckState::of(K::upToDate));
    EXPECT_EQ(f.reported[1], ZavonUpdateCheckState::of(K::updateAvailable));
}

} // namespace
} // namespace vesk
