// The feed over TLS from the tests' service: what is found, documents that fail, a
// refused session, and the bearer on each redirect hop.

#include <gtest/gtest.h>

#include "ZavonUpdate/Updater/ServiceFixture.h"

namespace vesk {
namespace {

using test::FakeReply;
using test::kFeedTarget;
using test::ServiceItem;

ServiceItem feedItemOf(std::string version, std::string channel = {}) {
    return ServiceItem{std::move(version), std::move(channel), "https://dl.example.invalid/Vesk.tar.xz", 10,
                       QByteArray(64, 's').toBase64()};
}

TEST(FeedServiceTests, OutcomeTable) {
    struct Case {
        const char* name;
        std::vector<ServiceItem> items;
        std::optional<std::string> channel;
        const char* expectedState;
        const char* expectedFound; // nullptr: nothing shown
    };
    const Case cases[] = {
        {"no items", {}, std::nullopt, "upToDate", nullptr},
        {"newer", {feedItemOf("1.0.1")}, std::nullopt, "updateAvailable", "found 1.0.1"},
        {"older", {feedItemOf("0.9.9")}, std::nullopt, "upToDate", nullptr},
        {"equal", {feedItemOf("1.0")}, std::nullopt, "upToDate", nullptr},
        {"only beta, default channel", {feedItemOf("2.0.0", "beta")}, std::nullopt, "upToDate", nullptr},
        {"only beta, beta allowed", {feedItemOf("2.0.0", "beta")}, "beta", "updateAvailable", "found 2.0.0"},
        {"newest of several",
         {feedItemOf("1.9.0"), feedItemOf("1.10.0"), feedItemOf("1.2.0"), feedItemOf("9.0", "nightly")},
         std::nullopt, "updateAvailable", "found 1.10.0"},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        f.channel = c.channel;
        f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed(c.items)));
        f.check();
        EXPECT_EQ(f.lastState(), c.expectedState) << c.name;
        if (c.expectedFound) {
            EXPECT_EQ(f.driver.events, std::vector<std::string>{c.expectedFound}) << c.name;
        } else {
            EXPECT_TRUE(f.driver.events.empty()) << c.name;
        }
        ASSERT_EQ(f.service.requests().size(), 1u) << c.name;
        EXPECT_EQ(f.authorizationOf(f.service.requests()[0]), std::optional<std::string>("Bearer tok-1")) << c.name;
    }
}

TEST(FeedServiceTests, DocumentsThatFailTheCheck) {
    const QByteArray feedText = test::serviceFeed({feedItemOf("2.0")});
    QByteArray overLimit = feedText;
    overLimit.insert(overLimit.indexOf("<channel>"), QByteArray(kMaxUpdateFeedBytes + 1 - feedText.size(), ' '));
    ASSERT_EQ(overLimit.size(), kMaxUpdateFeedBytes + 1);
    QByteArray atLimit = overLimit;
    atLimit.remove(atLimit.indexOf("  "), 1);
    struct Case {
        const char* name;
        FakeReply reply;
        bool fails;
    };
    const Case cases[] = {
        {"malformed", FakeReply::with(200, "<rss><channel><item></rss>"), true},
        {"DTD", FakeReply::with(200, R"(<!DOCTYPE rss SYSTEM "http://x/rss.dtd"><rss version="2.0"><channel/></rss>)"), true},
        {"1 MiB + 1", FakeReply::with(200, overLimit), true},
        {"1 MiB", FakeReply::with(200, atLimit), false},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        f.service.script("GET", kFeedTarget, c.reply);
        f.check();
        if (c.fails) {
            EXPECT_EQ(f.lastState().rfind("failed(", 0), 0u) << c.name << ": " << f.lastState();
            EXPECT_TRUE(f.driver.events.empty()) << c.name;
        } else {
            EXPECT_EQ(f.lastState(), "updateAvailable") << c.name;
        }
    }
}

TEST(FeedServiceTests, AnEndlessBodyIsReadOnlyToTheLimit) {
    test::ServiceFixture f;
    FakeReply endless = FakeReply::of(FakeReply::Action::endless);
    endless.status = 200;
    f.service.script("GET", kFeedTarget, endless);
    f.check();
    EXPECT_EQ(f.lastState().rfind("failed(", 0), 0u) << f.lastState();
    // The reader stopped near 1 MiB; the sender only ever ran as far ahead as the buffers allow.
    EXPECT_GT(f.service.endlessBytesSent(), static_cast<std::uint64_t>(kMaxUpdateFeedBytes));
    EXPECT_LT(f.service.endlessBytesSent(), std::uint64_t{64} << 20);
}

TEST(FeedServiceTests, ARefusedSessionIsNotTriedAgainWithTheSameToken) {
    test::ServiceFixture f;
    f.service.script("GET", kFeedTarget, FakeReply::with(401, R"({"msg":"expired"})"));
    f.check();
    EXPECT_EQ(f.lastState(), "sessionExpired");
    EXPECT_EQ(f.feedRequests(), 1u);
    f.check();
    EXPECT_EQ(f.lastState(), "sessionExpired");
    EXPECT_EQ(f.feedRequests(), 1u); // nothing sent
    f.token = "tok-2";               // renewed
    f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({})));
    f.check();
    EXPECT_EQ(f.lastState(), "upToDate");
    EXPECT_EQ(f.feedRequests(), 2u);
    EXPECT_EQ(f.authorizationOf(f.service.requests().back()), std::optional<std::string>("Bearer tok-2"));
}

TEST(FeedServiceTests, OtherStatusesFailWithTheirStatus) {
    test::ServiceFixture f;
    f.service.script("GET", kFeedTarget, FakeReply::with(500, "{}"));
    f.check();
    ASSERT_EQ(f.states.size(), 1u);
    EXPECT_EQ(f.states[0].kind, ZavonUpdateCheckState::Kind::failed);
    EXPECT_TRUE(f.states[0].text.ends_with("(500)")) << f.states[0].text;
}

TEST(FeedServiceTests, AfterSignOutNoFeedRequestCarriesTheBearer) {
    test::ServiceFixture f;
    f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({})));
    f.check();
    ASSERT_EQ(f.authorizationOf(f.service.requests().back()), std::optional<std::string>("Bearer tok-1"));
    // Signed out: the headers are cleared; a check the engine runs by itself (a
    // scheduled one, with a gate that lets it through) sends no Authorization.
    f.engine->setHTTPHeaders({});
    f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({})));
    f.engine->checkForUpdatesInBackground();
    while (f.engine->sessionInProgress()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_EQ(f.feedRequests(), 2u);
    EXPECT_EQ(f.authorizationOf(f.service.requests().back()), std::nullopt);
}

TEST(FeedServiceTests, RedirectTable) {
    test::qtApplication<QCoreApplication>();
    test::FakeAccountService otherPort(test::FakeAccountService::Transport::https);
    test::FakeAccountService plain(test::FakeAccountService::Transport::http);
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(test::ServiceFixture&)> locations; // each hop's Location
        bool succeeds;
        std::optional<std::string> finalAuthorization;
    };
    auto same = [](test::ServiceFixture& f, int i) { return f.service.origin().toStdString() + "/hop" + std::to_string(i); };
    const Case cases[] = {
        {"same origin keeps the bearer", [&](test::ServiceFixture& f) { return std::vector<std::string>{same(f, 1)}; }, true,
         "Bearer tok-1"},
        {"another port drops it",
         [&](test::ServiceFixture&) { return std::vector<std::string>{otherPort.origin().toStdString() + "/feed"}; }, true,
         std::nullopt},
        {"another host drops it",
         [&](test::ServiceFixture& f) { return std::vector<std::string>{"https://localhost:" + std::to_string(f.service.port()) + "/feed"}; },
         true, std::nullopt},
        {"http is refused", [&](test::ServiceFixture&) { return std::vector<std::string>{plain.origin().toStdString() + "/feed"}; },
         false, std::nullopt},
        {"five are followed",
         [&](test::ServiceFixture& f) {
             std::vector<std::string> hops;
             for (int i = 1; i <= 5; ++i) hops.push_back(same(f, i));
             return hops;
         },
         true, "Bearer tok-1"},
        {"six fail",
         [&](test::ServiceFixture& f) {
             std::vector<std::string> hops;
             for (int i = 1; i <= 6; ++i) hops.push_back(same(f, i));
             return hops;
         },
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        f.authorities.append(otherPort.certificateAuthorities());
        const auto hops = c.locations(f);
        std::string from = kFeedTarget;
        for (std::size_t i = 0; i < hops.size(); ++i) {
            FakeReply redirect = FakeReply::with(i % 2 ? 307 : 302);
            redirect.headers.push_back({"Location", QByteArray::fromStdString(hops[i])});
            f.service.script("GET", from, redirect);
            from = QUrl(QString::fromStdString(hops[i])).path().toStdString();
        }
        const QByteArray emptyFeed = test::serviceFeed({});
        f.service.script("GET", from, FakeReply::with(200, emptyFeed));
        otherPort.script("GET", "/feed", FakeReply::with(200, emptyFeed));
        plain.script("GET", "/feed", FakeReply::with(200, emptyFeed));
        const std::size_t plainBefore = plain.requests().size();
        const std::size_t otherBefore = otherPort.requests().size();
        f.check();
        if (c.succeeds) {
            EXPECT_EQ(f.lastState(), "upToDate") << c.name;
        } else {
            EXPECT_EQ(f.lastState().rfind("failed(", 0), 0u) << c.name << ": " << f.lastState();
        }
        EXPECT_EQ(plain.requests().size(), plainBefore) << c.name; // never a request over http
        if (!c.succeeds) continue;
        const auto& last = otherPort.requests().size() > otherBefore ? otherPort.requests().back() : f.service.requests().back();
        EXPECT_EQ(f.authorizationOf(last), c.finalAuthorization) << c.name;
        EXPECT_EQ(f.service.requests().size() + otherPort.requests().size() - otherBefore, hops.size() + 1) << c.name;
    }
}

} // namespace
} // namespace vesk
