/*
 * Wraps nlohmann::json with guards on both sides. encode refuses trees holding NaN or infinity
 * before dumping them. Both parse overloads first measure bracket nesting outside strings with
 * nestingDepth and refuse text deeper than kMaxNestingDepth before the library's recursive parser
 * sees it. The capped overload drives the library's SAX interface through CappedSax, which charges
 * an estimated byte cost and, inside arrays, an element count for every value, and hands each
 * event to the standard tree builder only while within the caps. withIntegersWithin64Bits is a
 * separate text pass that uses the same string tracker, so string contents are never rewritten.
 */
#include "Platform/Foundation/Json.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::json {

// Iterating an object visits its member values, so keys are never looked at; only number_float can
// hold a non-finite value, so integers fall through to false.
bool containsNonFinite(const Value& value) {
    switch (value.type()) {
    case Value::value_t::number_float:
        return !std::isfinite(value.get<double>());
    case Value::value_t::array:
    case Value::value_t::object:
        for (const auto& child : value) {
            if (containsNonFinite(child)) return true;
        }
        return false;
    default:
        return false;
    }
}

// Checked before dumping because the library would otherwise write such a number as null.
Expected<std::string, Error> encode(const Value& value, Style style) {
    if (containsNonFinite(value)) {
        return unexpected(
            makeError(ErrorCode::jsonEncodeFailed, "a number is not finite and cannot be written as JSON"));
    }
    try {
        // Invalid UTF-8 in a string is replaced rather than failing the whole document.
        return style == Style::pretty ? value.dump(2, ' ', false, Value::error_handler_t::replace)
                                      : value.dump(-1, ' ', false, Value::error_handler_t::replace);
    } catch (const std::exception& e) { return unexpected(makeError(ErrorCode::jsonEncodeFailed, e.what())); }
}

namespace {

// Follows a JSON text one character at a time and says whether each belongs to a
// string (its quotes included), so that scans of the text can skip what strings hold.
class JsonStringTracker {
public:
    // Inside a string, a backslash marks the next character as escaped so that \" does not close
    // it, and the closing quote itself still returns true; for the text "a\"b" all six characters
    // belong to the string.
    bool belongsToString(char c) {
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
            return true;
        }
        inString_ = c == '"';
        return inString_;
    }

private:
    bool inString_ = false;
    bool escaped_ = false;
};

// Deepest bracket nesting outside strings; cheap enough to run before every parse.
int nestingDepth(std::string_view text) {
    // Closers only decrement, so unbalanced text can drive depth negative; only the maximum
    // matters here, and the parser reports the imbalance itself.
    int depth = 0, deepest = 0;
    JsonStringTracker strings;
    for (char c : text) {
        if (strings.belongsToString(c)) continue;
        switch (c) {
        case '[':
        case '{':
            if (++depth > deepest) deepest = depth;
            // Stops scanning as soon as the cap is passed, since the exact depth no longer
            // matters.
            if (deepest > kMaxNestingDepth) return deepest;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

} // namespace

std::string withIntegersWithin64Bits(std::string_view text) {
    constexpr std::string_view numberCharacters = "0123456789+-.eE";
    std::string out;
    out.reserve(text.size());
    JsonStringTracker strings;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // A number starts only at '-' or a digit outside strings; the literals true, false and
        // null hold neither, so they are copied through unchanged.
        if (strings.belongsToString(c) || !(c == '-' || (c >= '0' && c <= '9'))) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && numberCharacters.find(text[end]) != std::string_view::npos) ++end;
        const std::string_view number = text.substr(i, end - i);
        const bool negative = number.starts_with('-');
        const std::string_view digits = number.substr(negative ? 1 : 0);
        // A plain integer has only digits and no leading zero unless it is "0", so "007", "1.5",
        // "1e3" and a lone "-" are copied unchanged.
        const bool integer = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
                             (digits.size() == 1 || digits[0] != '0');
        const std::string_view bound = negative ? "9223372036854775808" : "18446744073709551615";
        // For digit strings of equal length, text comparison matches numeric comparison:
        // "18446744073709551616" has 20 digits like the bound and sorts above it, so it becomes
        // "18446744073709551615"; "-9223372036854775809" becomes "-9223372036854775808".
        const bool beyond = digits.size() > bound.size() || (digits.size() == bound.size() && digits > bound);
        if (integer && beyond) {
            out += negative ? "-" : "";
            out += bound;
        } else {
            out += number;
        }
        i = end;
    }
    return out;
}

Expected<Value, Error> parse(std::string_view text) {
    if (nestingDepth(text) > kMaxNestingDepth) {
        return unexpected(makeError(ErrorCode::jsonSyntax, "JSON nests too deeply"));
    }
    try {
        // Trailing text after the value throws a parse error here, which becomes jsonSyntax.
        return Value::parse(text.begin(), text.end());
    } catch (const std::exception& e) { return unexpected(makeError(ErrorCode::jsonSyntax, e.what())); }
}

namespace {

// The standard tree builder, fed only while every value stays within the caps.
class CappedSax {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    // The false turns off the builder's own exceptions; failures come back as false returns.
    CappedSax(Value& result, const ParseCaps& caps) : dom_(result, false), caps_(caps) {}

    // Each event is charged first, and the && means the builder is never fed once a cap trips;
    // returning false stops sax_parse at once.
    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return value() && dom_.number_float(v, s); }
    bool string(string_t& v) { return value(v.size()) && dom_.string(v); }
    bool binary(binary_t& v) { return value(v.size()) && dom_.binary(v); }
    // Objects are pushed as non-array entries, so their members are never counted against a
    // length.
    bool start_object(std::size_t n) {
        if (!value(kContainerBytes)) return false;
        open_.push_back({false, 0, 0});
        return dom_.start_object(n);
    }
    // The key is kept for a start_array that may follow; it does not go through value(), so it is
    // never counted as an element.
    bool key(string_t& k) {
        key_ = k;
        if (!charge(kMemberBytes + k.size())) return false;
        return dom_.key(k);
    }
    bool end_object() {
        open_.pop_back();
        return dom_.end_object();
    }
    // The cap is asked for before the push, so depth is the count of containers already open: 1
    // for a member of the top-level object. The key is copied because value() clears key_.
    bool start_array(std::size_t n) {
        std::optional<std::size_t> most;
        if (caps_.maxArrayLength) most = caps_.maxArrayLength(key_, int(open_.size()));
        const std::string key = key_;
        if (!value(kContainerBytes)) return false;
        open_.push_back({true, 0, most.value_or(SIZE_MAX)});
        // Recorded at the depth after the push; end_array pops the entry only when the depth
        // matches.
        if (most) arrayKeys_.emplace_back(int(open_.size()), key);
        return dom_.start_array(n);
    }
    bool end_array() {
        if (!arrayKeys_.empty() && arrayKeys_.back().first == int(open_.size())) arrayKeys_.pop_back();
        open_.pop_back();
        return dom_.end_array();
    }
    // An error already recorded, such as a cap error, is kept.
    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception& e) {
        if (!error_) error_ = makeError(ErrorCode::jsonSyntax, e.what());
        return false;
    }

    const std::optional<Error>& error() const { return error_; }

private:
    static constexpr std::size_t kValueBytes = 16, kSlotSlack = 16, kContainerBytes = 48, kMemberBytes = 80;

    struct Open {
        bool array;
        std::size_t count, most;
    };

    bool charge(std::size_t bytes) {
        bytes_ += bytes;
        if (caps_.maxTreeBytes == 0 || bytes_ <= caps_.maxTreeBytes) return true;
        error_ =
            makeError(ErrorCode::fileReadCorruptFile, "the document is beyond a limit: it would take more than " +
                                                          std::to_string(caps_.maxTreeBytes >> 20) + " MB in memory");
        return false;
    }

    // Clearing key_ here means an array opened inside an array, or after any other value, gets an
    // empty key. With most 3, the fourth element makes count 4, which is refused; the innermost
    // capped entry in arrayKeys_ is this array's.
    bool value(std::size_t extra = 0) {
        key_.clear();
        if (!open_.empty() && open_.back().array) {
            Open& array = open_.back();
            if (++array.count > array.most) {
                const std::string& name = arrayKeys_.back().second;
                error_ = makeError(ErrorCode::fileReadCorruptFile, "the document is beyond a limit: \"" + name +
                                                                       "\" holds more than " +
                                                                       std::to_string(array.most) + " elements");
                return false;
            }
            // Elements of arrays also pay kSlotSlack for the spare room of a growing array.
            extra += kSlotSlack;
        }
        return charge(kValueBytes + extra);
    }

    nlohmann::detail::json_sax_dom_parser<Value> dom_;
    // Held by reference: the caps must outlive the parser.
    const ParseCaps& caps_;
    std::vector<Open> open_;
    std::vector<std::pair<int, std::string>> arrayKeys_; // depth and key of each capped open array
    std::string key_;                                    // the member whose value comes next
    std::size_t bytes_ = 0;
    std::optional<Error> error_;
};

} // namespace

Expected<Value, Error> parse(std::string_view text, const ParseCaps& caps) {
    if (nestingDepth(text) > kMaxNestingDepth) {
        return unexpected(makeError(ErrorCode::jsonSyntax, "JSON nests too deeply"));
    }
    try {
        Value result;
        CappedSax sax(result, caps);
        if (!Value::sax_parse(text.begin(), text.end(), &sax)) {
            // A false result without a recorded error still fails, with a generic message.
            if (sax.error()) return unexpected(*sax.error());
            return unexpected(makeError(ErrorCode::jsonSyntax, "not JSON"));
        }
        return result;
    } catch (const std::exception& e) { return unexpected(makeError(ErrorCode::jsonSyntax, e.what())); }
}

} // namespace vesk::json
