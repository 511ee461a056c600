/*
 * Decodes and encodes the hand-off's JSON, the wire request and the delivery journal.
 * decodeWireRequest streams the bytes through RequestReader, a SAX handler that keeps only five
 * top-level members. It then checks them in a fixed order: files, the all-or-none metadata,
 * select, requestID, createdAt, sequence. unusableFilesReason, standardizedPath and
 * standardizedUniqueFiles judge and normalize photo paths lexically. encodeJournal and
 * decodeJournal convert the journal, and isJournalUsable decides whether a decoded one may be
 * acted on.
 */
#include "Engine/Handoff/HandoffFormats.h"

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::StudioHandoff {

// Any location other than support encodes as "inbox". claimLocationFromRaw maps the two words back
// and rejects everything else.
std::string_view rawValue(ClaimLocation location) { return location == ClaimLocation::support ? "support" : "inbox"; }

std::optional<ClaimLocation> claimLocationFromRaw(std::string_view raw) {
    if (raw == "support") return ClaimLocation::support;
    if (raw == "inbox") return ClaimLocation::inbox;
    return std::nullopt;
}

namespace {

// What a top-level member held; containers only by kind.
struct Member {
    // Containers are kept only as a kind, and only the field matching the member's kind carries a
    // value.
    enum class Kind { null, boolean, integer, unsigned_, floating, string, array, object };
    // Set as soon as the key appears at the top level, before its value arrives.
    bool present = false;
    Kind kind = Kind::null;
    std::int64_t integer = 0;
    std::uint64_t unsignedValue = 0;
    double floating = 0;
    std::string text;
};

// kOther shares kMemberCount's value, one past the last slot, so it never indexes members; every
// access checks for it first.
enum MemberKey { kFiles, kSelect, kRequestID, kCreatedAt, kSequence, kMemberCount, kOther = kMemberCount };

MemberKey memberKey(std::string_view key) {
    if (key == "files") return kFiles;
    if (key == "select") return kSelect;
    if (key == "requestID") return kRequestID;
    if (key == "createdAt") return kCreatedAt;
    if (key == "sequence") return kSequence;
    return kOther;
}

// Streams the document and keeps only the five members that matter; the elements of
// "files" are kept while every one of them is a string.
class RequestReader {
public:
    using Json = nlohmann::json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() {
        return scalar(Member::Kind::null, [](Member&) {});
    }
    bool boolean(bool) {
        return scalar(Member::Kind::boolean, [](Member&) {});
    }
    bool number_integer(number_integer_t v) {
        return scalar(Member::Kind::integer, [v](Member& m) { m.integer = v; });
    }
    bool number_unsigned(number_unsigned_t v) {
        return scalar(Member::Kind::unsigned_, [v](Member& m) { m.unsignedValue = v; });
    }
    bool number_float(number_float_t v, const string_t&) {
        return scalar(Member::Kind::floating, [v](Member& m) { m.floating = v; });
    }
    // Strings directly inside the "files" array are collected; every other string goes through
    // scalar.
    bool string(string_t& v) {
        if (depth_ == 2 && collectingFiles_) {
            files.push_back(std::move(v));
            return true;
        }
        return scalar(Member::Kind::string, [&v](Member& m) { m.text = std::move(v); });
    }
    // Returning false from a handler stops sax_parse, which then reports failure.
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return container(Member::Kind::object); }
    bool start_array(std::size_t) { return container(Member::Kind::array); }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }
    // Only top-level keys matter. A repeated key resets its member, so the last occurrence wins:
    // in {"files":["/a"],"files":5} the array is dropped and files ends as an integer.
    bool key(string_t& k) {
        if (depth_ == 1) {
            current_ = memberKey(k);
            if (current_ != kOther) {
                members[current_] = Member{};
                members[current_].present = true;
            }
            if (current_ == kFiles) {
                files.clear();
                filesAreStrings = false;
            }
        }
        return true;
    }
    // Any syntax error stops the parse.
    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception&) { return false; }

    bool topIsObject = false;
    std::array<Member, kMemberCount> members{};
    std::vector<std::string> files;
    bool filesAreStrings = false;

private:
    // A scalar at depth 0 means the document is not an object. A scalar at depth 2 inside "files"
    // marks the array as not all strings. Anything deeper, or in another member, is ignored.
    template <typename Fill> bool scalar(Member::Kind kind, Fill fill) {
        if (depth_ == 0) return false; // the document is not an object
        if (depth_ == 1) {
            if (current_ != kOther) {
                Member& m = members[current_];
                m.kind = kind;
                fill(m);
            }
        } else if (depth_ == 2 && collectingFiles_) {
            notAllStrings();
        }
        return true;
    }

    // At depth 0 only an object may start. For "files", an array starts collection, so an empty
    // array counts as a list of strings, while an object leaves filesAreStrings false. A container
    // nested inside the array ends collection.
    bool container(Member::Kind kind) {
        if (depth_ == 0) {
            if (kind != Member::Kind::object) return false;
            topIsObject = true;
        } else if (depth_ == 1) {
            if (current_ != kOther) members[current_].kind = kind;
            if (current_ == kFiles) {
                filesAreStrings = kind == Member::Kind::array;
                collectingFiles_ = filesAreStrings;
            }
        } else if (depth_ == 2 && collectingFiles_) {
            notAllStrings();
        }
        // depth_ rises for every container, even ignored ones, so leave() keeps an exact count.
        ++depth_;
        return true;
    }

    bool leave() {
        --depth_;
        // Returning to depth 1 closes a member's container, and leaving "files" stops collection.
        if (depth_ == 1) collectingFiles_ = false;
        return true;
    }

    // Drops and frees what was collected, so a large "files" array with a non-string element holds
    // no memory.
    void notAllStrings() {
        filesAreStrings = false;
        collectingFiles_ = false;
        files.clear();
        files.shrink_to_fit();
    }

    // 0 outside the document, 1 inside the top object, 2 inside a member's container.
    int depth_ = 0;
    MemberKey current_ = kOther;
    bool collectingFiles_ = false;
};

Unexpected<DecodingError> failure(std::string description, std::string path = {}) {
    return unexpected(DecodingError{std::move(description), std::move(path)});
}

bool isStringOrNull(const Member& m) { return m.kind == Member::Kind::string || m.kind == Member::Kind::null; }

} // namespace

Expected<WireRequest, DecodingError> decodeWireRequest(std::string_view bytes) {
    RequestReader reader;
    bool parsed = false;
    // sax_parse may throw, and any exception counts as unparsed.
    try {
        parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
    } catch (const std::exception&) { parsed = false; }
    // Not JSON at all, or a JSON value other than an object.
    if (!parsed || !reader.topIsObject) return failure("The given data was not a valid JSON object.");
    const auto& members = reader.members;

    WireRequest request;
    const Member& files = members[kFiles];
    // files must be present, not null, and an array whose every element is a string. An empty
    // array passes here and is judged by unusableFilesReason.
    if (!files.present) return failure("No value associated with key \"files\".");
    if (files.kind == Member::Kind::null) return failure("Expected an array of strings but found null.", "files");
    if (files.kind != Member::Kind::array || !reader.filesAreStrings)
        return failure("Expected an array of strings.", "files");
    request.files = std::move(reader.files);

    // requestID, createdAt and sequence come all together or not at all; having one or two of them
    // fails with kIncompleteMetadataDescription.
    const int metadataCount =
        int(members[kRequestID].present) + int(members[kCreatedAt].present) + int(members[kSequence].present);
    if (metadataCount == 1 || metadataCount == 2) return failure(std::string(kIncompleteMetadataDescription));
    const bool withMetadata = metadataCount == 3;

    const Member& select = members[kSelect];
    // A string select is always taken. A non-string select is ignored without metadata but must be
    // null with it: {"files":["/a"],"select":5} decodes without select, yet fails once the three
    // metadata members are added.
    if (select.present) {
        if (select.kind == Member::Kind::string)
            request.select = select.text;
        else if (withMetadata && !isStringOrNull(select))
            return failure("Expected a string for \"select\".", "select");
    }
    // Returns before requestID, createdAt and sequence are read.
    if (!withMetadata) return request;

    const Member& id = members[kRequestID];
    if (id.kind != Member::Kind::string) return failure("Expected a UUID string.", "requestID");
    // An empty result from canonicalUuidString fails decoding.
    request.requestID = canonicalUuidString(id.text);
    if (!request.requestID) return failure("Attempted to decode UUID from invalid UUID string.", "requestID");

    const Member& created = members[kCreatedAt];
    // Whole numbers of either sign become doubles, and a floating value must be finite. A string,
    // boolean, null or container fails.
    switch (created.kind) {
    case Member::Kind::integer:
        request.createdAt = double(created.integer);
        break;
    case Member::Kind::unsigned_:
        request.createdAt = double(created.unsignedValue);
        break;
    case Member::Kind::floating:
        if (!std::isfinite(created.floating)) return failure("The number does not fit a date.", "createdAt");
        request.createdAt = created.floating;
        break;
    default:
        return failure("Expected a number of seconds since 2001.", "createdAt");
    }

    // Only a JSON integer from 0 to 2^64 − 1: negative, fractional and larger numbers
    // (which the parser hands over as floating point) do not decode.
    const Member& sequence = members[kSequence];
    if (sequence.kind == Member::Kind::unsigned_)
        request.sequence = sequence.unsignedValue;
    else if (sequence.kind == Member::Kind::integer && sequence.integer >= 0)
        request.sequence = std::uint64_t(sequence.integer);
    else
        return failure("Expected an unsigned 64-bit integer.", "sequence");
    return request;
}

// Reports only the first problem, with a 1-based index: three files whose second is "photos/a.jpg"
// give "photo 2 of 3 has a path that is not absolute". An empty list is a reason of its own.
std::optional<std::string> unusableFilesReason(const WireRequest& request) {
    if (request.files.empty()) return "\"files\" is empty";
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const std::string& path = request.files[i];
        auto which = [&](std::string_view what) {
            return fmt::format("photo {} of {} {}", i + 1, request.files.size(), what);
        };
        if (path.empty()) return which("has an empty path");
        if (path.front() != '/') return which("has a path that is not absolute");
        // Such a path cannot reach the system at all: were it "not there yet", the
        // request would wait for it for ever.
        if (path.find('\0') != std::string::npos) return which("has a path holding a NUL byte");
        // The length is measured after standardization, so "/a/../b" counts as "/b". PATH_MAX
        // includes the terminating NUL, hence the limit reported as PATH_MAX - 1.
        if (standardizedPath(path).size() >= std::size_t(PATH_MAX))
            return which(fmt::format("has a path longer than the system takes ({} bytes at most)", PATH_MAX - 1));
    }
    return std::nullopt;
}

bool hasUsableFiles(const WireRequest& request) { return !unusableFilesReason(request); }

// Purely lexical, with no file-system access. Empty and "." parts vanish, and ".." removes the
// previous part but never climbs above the root. So "/a/./b/../c//" becomes "/a/c" and "/.."
// becomes "/". Text without a leading slash is treated as absolute: "a/b" becomes "/a/b".
std::string standardizedPath(std::string_view absolutePath) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The <= lets the last part be seen even when the text does not end with a slash.
    while (start <= absolutePath.size()) {
        std::size_t end = absolutePath.find('/', start);
        if (end == std::string_view::npos) end = absolutePath.size();
        const std::string_view part = absolutePath.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    out.reserve(absolutePath.size());
    for (std::string_view part : parts) out.append("/").append(part);
    if (out.empty()) out.push_back('/');
    return out;
}

// The order of first occurrence is kept, and paths equal after standardization, such as "/a/b" and
// "/a/./b", appear once.
std::vector<fs::path> standardizedUniqueFiles(const std::vector<std::string>& files) {
    std::vector<fs::path> out;
    out.reserve(files.size());
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    for (const std::string& file : files) {
        std::string path = standardizedPath(file);
        if (seen.insert(path).second) out.emplace_back(std::move(path));
    }
    return out;
}

// A claim name is one leaf: ".claim-", then anything, then ".json", with no '/' or NUL. The
// shortest accepted is ".claim-.json".
bool isClaimName(std::string_view name) {
    constexpr std::string_view prefix = ".claim-", suffix = ".json";
    return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// ordered_json keeps "version" before "claims", as inserted. dump throws on a name that is not
// valid UTF-8, and any exception gives nothing.
std::optional<std::string> encodeJournal(const DeliveryJournal& journal) {
    try {
        nlohmann::ordered_json document = nlohmann::ordered_json::object();
        document["version"] = journal.version;
        nlohmann::ordered_json claims = nlohmann::ordered_json::array();
        for (const ClaimReference& claim : journal.claims) {
            nlohmann::ordered_json item = nlohmann::ordered_json::object();
            item["location"] = std::string(rawValue(claim.location));
            item["name"] = claim.name;
            item["device"] = claim.device;
            item["inode"] = claim.inode;
            claims.push_back(std::move(item));
        }
        document["claims"] = std::move(claims);
        return document.dump();
    } catch (const std::exception&) { return std::nullopt; }
}

namespace {

// Accepts an unsigned number or a non-negative signed one. A missing key, a negative or floating
// number, or any other type gives nothing.
std::optional<std::uint64_t> unsignedMember(const json::Value& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint64_t(it->get<std::int64_t>());
    return std::nullopt;
}

} // namespace

// Any malformed part rejects the whole journal, and unknown members are ignored. The version only
// has to fit in int64 here, so an unsigned value above INT64_MAX fails; isJournalUsable decides
// which version is acted on.
std::optional<DeliveryJournal> decodeJournal(std::string_view bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& document = *parsed;
    DeliveryJournal journal;
    const auto version = document.find("version");
    if (version == document.end()) return std::nullopt;
    if (version->is_number_unsigned()) {
        if (version->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        journal.version = std::int64_t(version->get<std::uint64_t>());
    } else if (version->is_number_integer()) {
        journal.version = version->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    const auto claims = document.find("claims");
    if (claims == document.end() || !claims->is_array()) return std::nullopt;
    journal.claims.reserve(claims->size());
    for (const json::Value& item : *claims) {
        if (!item.is_object()) return std::nullopt;
        const auto location = item.find("location");
        const auto name = item.find("name");
        if (location == item.end() || !location->is_string() || name == item.end() || !name->is_string())
            return std::nullopt;
        const auto where = claimLocationFromRaw(location->get_ref<const std::string&>());
        const auto device = unsignedMember(item, "device");
        const auto inode = unsignedMember(item, "inode");
        if (!where || !device || !inode) return std::nullopt;
        journal.claims.push_back({*where, name->get<std::string>(), *device, *inode});
    }
    return journal;
}

// A usable journal has version 1 and at least one claim, and every claim name passes isClaimName.
// A name such as ".delivery.json", or one holding '/', makes the whole journal unusable.
bool isJournalUsable(const DeliveryJournal& journal) {
    if (journal.version != 1 || journal.claims.empty()) return false;
    for (const ClaimReference& claim : journal.claims) {
        if (!isClaimName(claim.name)) return false;
    }
    return true;
}

} // namespace vesk::StudioHandoff
