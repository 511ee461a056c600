/*
 * Checks how pending handoff requests are ordered and merged into one Request. mergedRequest folds
 * a list of requests into file paths and a selection. isEarlier compares two requests, and
 * deduplicatedAndOrdered keeps one request per identifier before sorting. The table fixes the
 * merge rules: files of earlier requests come first, a file already seen keeps its first position,
 * and the latest request's selection wins even when it has none. The second test shows that the
 * order is decided field by field: creation time, then sequence, then identifier (absent first),
 * then stable key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Handoff/RequestMerging.h"

namespace vesk::StudioHandoff {
namespace {

// Two creation times 300 apart; requests stamped k1005 sort after those stamped k1000.
constexpr double k1000 = 10 * 3600.0, k1005 = k1000 + 300;

// Takes the fields in the order the cases find handy (identifier and key last, with defaults of
// sequence 0, no identifier and a key under "1/"), then rebuilds them in PendingRequest's own
// aggregate order.
PendingRequest pending(std::vector<fs::path> files, std::optional<fs::path> select, double createdAt,
                       std::uint64_t sequence = 0, std::optional<std::string> id = std::nullopt,
                       std::string key = "1/.claim-A.json") {
    return {std::move(files), std::move(select), std::move(id), createdAt, sequence, std::move(key)};
}

TEST(HandoffRequestMerging, MergeAndOrderTable) {
    struct Case {
        const char* name;
        std::vector<PendingRequest> input;
        // nullopt here means the merge must yield no request at all, as for an empty input.
        std::optional<Request> merged;
    };
    // The two identifiers differ only in their last character, so idA sorts before idB when the
    // identifier decides the order.
    const std::string idA = "00000000-0000-4000-8000-00000000000A", idB = "00000000-0000-4000-8000-00000000000B";
    // Inputs are listed out of order on purpose, so mergedRequest must sort them itself. In "one
    // identifier contributes once", both requests carry idA and only the later one at k1005
    // survives, leaving {second}. In "legacy before inbox", time, sequence and identifier tie, so
    // the stable keys decide: "0/.claim-Z" comes before "1/.claim-A". The 2^63 case requires
    // sequences to compare as unsigned 64-bit values.
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt},
        {"one request unchanged",
         {pending({"/p/b.jpg", "/p/a.jpg"}, fs::path("/p/a.jpg"), k1000)},
         Request{{"/p/b.jpg", "/p/a.jpg"}, fs::path("/p/a.jpg")}},
        {"earlier files first, latest selection",
         {pending({"/p/late.jpg"}, fs::path("/p/late.jpg"), k1005, 0, idB, "1/.claim-B.json"),
          pending({"/p/early.jpg"}, fs::path("/p/early.jpg"), k1000, 0, idA, "1/.claim-A.json")},
         Request{{"/p/early.jpg", "/p/late.jpg"}, fs::path("/p/late.jpg")}},
        {"one identifier contributes once: the one that sorts last",
         {pending({"/p/second.jpg"}, std::nullopt, k1005, 0, idA, "1/.claim-B.json"),
          pending({"/p/first.jpg"}, std::nullopt, k1000, 0, idA, "1/.claim-A.json")},
         Request{{"/p/second.jpg"}, std::nullopt}},
        {"legacy before inbox at equal time",
         {pending({"/p/inbox.jpg"}, std::nullopt, k1000, 0, std::nullopt, "1/.claim-A.json"),
          pending({"/p/legacy.jpg"}, std::nullopt, k1000, 0, std::nullopt, "0/.claim-Z.json")},
         Request{{"/p/legacy.jpg", "/p/inbox.jpg"}, std::nullopt}},
        {"latest without a selection clears it",
         {pending({"/p/a.jpg"}, fs::path("/p/a.jpg"), k1000, 0, std::nullopt, "1/.claim-A.json"),
          pending({"/p/b.jpg"}, std::nullopt, k1005, 0, std::nullopt, "1/.claim-B.json")},
         Request{{"/p/a.jpg", "/p/b.jpg"}, std::nullopt}},
        {"a shared file at the earlier position",
         {pending({"/p/b.jpg", "/p/shared.jpg"}, std::nullopt, k1005, 0, std::nullopt, "1/.claim-B.json"),
          pending({"/p/shared.jpg", "/p/a.jpg"}, std::nullopt, k1000, 0, std::nullopt, "1/.claim-A.json")},
         Request{{"/p/shared.jpg", "/p/a.jpg", "/p/b.jpg"}, std::nullopt}},
        {"sequence 2^63 sorts after 1",
         {pending({"/p/big.jpg"}, std::nullopt, k1000, 9223372036854775808ull, idA, "1/.claim-A.json"),
          pending({"/p/one.jpg"}, std::nullopt, k1000, 1, idB, "1/.claim-B.json")},
         Request{{"/p/one.jpg", "/p/big.jpg"}, std::nullopt}},
        {"without identifier before with one at equal time and sequence",
         {pending({"/p/with.jpg"}, std::nullopt, k1000, 0, idA, "1/.claim-A.json"),
          pending({"/p/without.jpg"}, std::nullopt, k1000, 0, std::nullopt, "1/.claim-B.json")},
         Request{{"/p/without.jpg", "/p/with.jpg"}, std::nullopt}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, because the loop would otherwise report every
        // case at the same line.
        SCOPED_TRACE(c.name);
        // Compares optional Requests, so a missing merge and a wrong merge both fail here.
        EXPECT_EQ(mergedRequest(c.input), c.merged);
    }
}

TEST(HandoffRequestMerging, OrderIsDecidedFieldByField) {
    // Base request: created at 5, sequence 7, identifier "B", stable key "1/x". Each change below
    // alters one field that should decide the order and one later field that must be ignored.
    const auto base = pending({"/a"}, std::nullopt, 5, 7, "B", "1/x");
    // Returns (other before base, base before other). A strict order gives exactly one true when
    // the requests differ and two falses when they are equal.
    auto earlier = [&](auto change) {
        PendingRequest other = base;
        change(other);
        return std::pair(isEarlier(other, base), isEarlier(base, other));
    };
    // Time 4 beats 5 even with sequence 99, so time is compared before sequence.
    EXPECT_EQ(earlier([](PendingRequest& r) {
                  r.createdAt = 4;
                  r.sequence = 99;
              }),
              std::pair(true, false));
    // Sequence 6 beats 7 even with identifier "Z", so sequence is compared before the identifier.
    EXPECT_EQ(earlier([](PendingRequest& r) {
                  r.sequence = 6;
                  r.requestID = "Z";
              }),
              std::pair(true, false));
    // "A" beats "B" even though "9" sorts after "1/x", so the identifier is compared before the
    // stable key.
    EXPECT_EQ(earlier([](PendingRequest& r) {
                  r.requestID = "A";
                  r.stableKey = "9";
              }),
              std::pair(true, false));
    EXPECT_EQ(earlier([](PendingRequest& r) { r.requestID.reset(); }), std::pair(true, false));
    EXPECT_EQ(earlier([](PendingRequest& r) { r.stableKey = "0/x"; }), std::pair(true, false));
    // Identical requests give false both ways, so isEarlier is irreflexive, as a sort comparator
    // requires.
    EXPECT_EQ(earlier([](PendingRequest&) {}), std::pair(false, false));

    // Several of one identifier keep the last; the rest stays in order.
    const auto ordered = deduplicatedAndOrdered({pending({"/3"}, std::nullopt, 3, 0, "X", "1/c"),
                                                 pending({"/1"}, std::nullopt, 1, 0, "X", "1/a"),
                                                 pending({"/2"}, std::nullopt, 2, 0, std::nullopt, "1/b")});
    // The two "X" requests (times 3 and 1) collapse to the one at time 3. The request without an
    // identifier at time 2 stays, and sorting puts /2 before /3.
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].files[0], "/2");
    EXPECT_EQ(ordered[1].files[0], "/3");
}

} // namespace
} // namespace vesk::StudioHandoff
