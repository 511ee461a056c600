/*
 * Loads a strings table by decoding bytes as UTF-8 and reading the text twice. CatalogScanner
 * walks grapheme clusters with a strict grammar of quoted keys, reporting syntax offsets and
 * repeated keys. StringsDocumentReader decodes escapes on UTF-16 units into a map.
 * loadAndValidateTable requires both readings to give the same keys and the same count, then
 * validateTable checks the key set against allKeys, rejects blank texts and compares each text's
 * printfSignature with expectedFormatSignature. The scanner decodes its keys through
 * readStringsDocument, so both readings share one escape decoder.
 */
#include "ZavonUpdate/StringsCore/StringTableValidation.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <fmt/format.h>

namespace vesk::ZavonUpdateL10n {

namespace {

// The text split into characters (extended grapheme clusters), so that offsets count
// what a reader sees as one character.
class CatalogScanner {
public:
    // chars_ holds views into the member copy text_, so they stay valid while the scanner lives as
    // long as text_ is not changed. Each boundary is the end of one cluster, and the piece since
    // the previous boundary becomes one entry. For example, "e" plus a combining acute followed by
    // CR LF gives two entries.
    explicit CatalogScanner(const QString& text) : text_(text) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
        qsizetype start = 0;
        for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
            if (next > start) chars_.push_back(QStringView(text_).mid(start, next - start));
            start = next;
        }
    }

    // The grammar is strictly a quoted key, '=', a quoted value and ';', with trivia in between.
    // The key is decoded only after the whole entry up to ';' has parsed, so later syntax errors
    // in the entry win over key escape errors. The first error ends the scan, and text holding
    // only white space or comments gives an empty list.
    Expected<std::vector<std::string>, Failure> scanKeys() {
        std::vector<std::string> keys;
        while (true) {
            if (auto failed = skipTrivia()) return unexpected(*failed);
            if (atEnd()) return keys;
            // Key decoding errors report this offset, the cluster index of the key's opening
            // quote, not a position inside the key.
            long long entryOffset = static_cast<long long>(pos_);
            auto keyToken = quotedStringToken();
            if (!keyToken) return unexpected(keyToken.error());
            if (auto failed = skipTrivia()) return unexpected(*failed);
            if (auto failed = consume(u"=", "'=' after localization key")) return unexpected(*failed);
            if (auto failed = skipTrivia()) return unexpected(*failed);
            auto valueToken = quotedStringToken();
            if (!valueToken) return unexpected(valueToken.error());
            if (auto failed = skipTrivia()) return unexpected(*failed);
            if (auto failed = consume(u";", "';' after localization value")) return unexpected(*failed);
            auto key = decodeKeyToken(*keyToken, entryOffset);
            if (!key) return unexpected(key.error());
            keys.push_back(std::move(*key));
        }
    }

private:
    bool atEnd() const { return pos_ >= chars_.size(); }
    QStringView current() const { return chars_[pos_]; }
    // CR LF is a single cluster, so it must be matched whole as well as the lone CR and LF.
    static bool isLineBreak(QStringView c) { return c == u"\n" || c == u"\r" || c == u"\r\n"; }
    static bool isWhiteSpace(QStringView c) {
        if (isLineBreak(c)) return true;
        // Only the cluster's first code unit is tested, so a space carrying a combining mark still
        // counts as white space; U+FEFF is added because it is not a space character.
        return !c.isEmpty() && (c.front().isSpace() || c.front() == QChar(0xFEFF));
    }
    // Whole clusters are compared, so a '/' followed by a combining mark is one cluster that is
    // not "/" and does not open a comment.
    bool restStartsWith(char16_t a, char16_t b) const {
        return pos_ + 1 < chars_.size() && chars_[pos_] == QStringView(&a, 1) && chars_[pos_ + 1] == QStringView(&b, 1);
    }

    std::optional<Failure> skipTrivia() {
        while (!atEnd()) {
            if (isWhiteSpace(current())) {
                ++pos_;
            } else if (restStartsWith(u'/', u'*')) {
                pos_ += 2;
                std::size_t behindOpening = pos_;
                bool closed = false;
                while (!atEnd()) {
                    if (restStartsWith(u'*', u'/')) {
                        pos_ += 2;
                        closed = true;
                        break;
                    }
                    ++pos_;
                }
                if (!closed) return Failure::catalogSyntax(static_cast<long long>(behindOpening), "closing '*/'");
            } else if (restStartsWith(u'/', u'/')) {
                while (!atEnd() && !isLineBreak(current())) ++pos_;
            } else {
                break;
            }
        }
        return std::nullopt;
    }

    // Returns the raw token, both quotes and every backslash included, while pos_ moves past the
    // closing quote. Offsets count clusters.
    Expected<QString, Failure> quotedStringToken() {
        if (atEnd() || current() != u"\"") return unexpected(Failure::catalogSyntax(static_cast<long long>(pos_), "quoted string"));
        std::size_t start = pos_;
        ++pos_;
        while (!atEnd()) {
            QStringView c = current();
            if (isLineBreak(c)) {
                return unexpected(Failure::catalogSyntax(static_cast<long long>(pos_), "closing quote before newline"));
            }
            // The cluster after a backslash is passed over whatever it is, so \" does not end the
            // string. Only keys are decoded later.
            if (c == u"\\") {
                ++pos_;
                if (atEnd()) return unexpected(Failure::catalogSyntax(static_cast<long long>(pos_), "escaped character"));
                ++pos_;
                continue;
            }
            ++pos_;
            if (c == u"\"") {
                QString token;
                // For the input "a\"b" the token is all six clusters, quotes included.
                for (std::size_t i = start; i < pos_; ++i) token += chars_[i];
                return token;
            }
        }
        return unexpected(Failure::catalogSyntax(static_cast<long long>(pos_), "closing quote"));
    }

    std::optional<Failure> consume(QStringView what, const char* expected) {
        if (atEnd() || current() != what) return Failure::catalogSyntax(static_cast<long long>(pos_), expected);
        ++pos_;
        return std::nullopt;
    }

    // Keys are decoded by the same reader as the values, so escapes in keys follow
    // exactly the same rules.
    static Expected<std::string, Failure> decodeKeyToken(const QString& token, long long offset) {
        // Wrapping the raw token as a one-entry document lets the reader decode it. A reader
        // failure (for example "\U" with no hex digits) is an escape error, and any other entry
        // count is an invalid key.
        QString entry = token + QStringLiteral(" = \"\";");
        auto read = readStringsDocument(entry.toStdString());
        if (!read) return unexpected(Failure::catalogSyntax(offset, "valid key string escape syntax"));
        if (read->size() != 1) return unexpected(Failure::catalogSyntax(offset, "valid localization key"));
        return read->begin()->first;
    }

    QString text_;
    std::vector<QStringView> chars_;
    std::size_t pos_ = 0;
};

// With Stateless no decoder state carries over between calls. hasError reports any invalid UTF-8
// sequence, which callers turn into tableUnreadable.
std::optional<QString> decodeUtf8(std::string_view bytes) {
    // The byte-order mark stays in the text: the scanner skips it as white space and
    // counts it as a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The property-list reader of the strings format, on UTF-16 units.
class StringsDocumentReader {
public:
    // t_ is a reference, so the QString must outlive the reader. readStringsDocument keeps it in a
    // local for the whole read.
    explicit StringsDocumentReader(const QString& text) : t_(text) {}

    // Unlike the scanner, this accepts unquoted strings and the short form. A repeated key is
    // assigned again, so the last value wins and the map hides duplicates.
    std::optional<StringTable> read() {
        StringTable table;
        while (true) {
            if (!skip()) return std::nullopt;
            if (i_ >= t_.size()) return table;
            auto key = string();
            if (!key) return std::nullopt;
            if (!skip()) return std::nullopt;
            if (i_ < t_.size() && t_[i_] == u';') {
                // The short form "key"; stands for "key" = "key";.
                ++i_;
                table[key->toStdString()] = key->toStdString();
                continue;
            }
            if (i_ >= t_.size() || t_[i_] != u'=') return std::nullopt;
            ++i_;
            if (!skip()) return std::nullopt;
            auto value = string();
            if (!value) return std::nullopt;
            if (!skip()) return std::nullopt;
            if (i_ >= t_.size() || t_[i_] != u';') return std::nullopt;
            ++i_;
            table[key->toStdString()] = value->toStdString();
        }
    }

private:
    bool skip() {
        while (i_ < t_.size()) {
            QChar c = t_[i_];
            if (c.isSpace() || c == QChar(0xFEFF)) {
                ++i_;
            } else if (c == u'/' && i_ + 1 < t_.size() && t_[i_ + 1] == u'*') {
                qsizetype end = t_.indexOf(QStringLiteral("*/"), i_ + 2);
                if (end < 0) return false;
                i_ = end + 2;
            } else if (c == u'/' && i_ + 1 < t_.size() && t_[i_ + 1] == u'/') {
                while (i_ < t_.size() && t_[i_] != u'\n' && t_[i_] != u'\r') ++i_;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isUnquotedChar(QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
    }

    static int hexValue(QChar c) {
        if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
        if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
        return -1;
    }

    // An unquoted run is returned as written with no escape handling, for example abc.def/1. A
    // quoted string is decoded up to the first unescaped quote.
    std::optional<QString> string() {
        if (i_ >= t_.size()) return std::nullopt;
        if (t_[i_] != u'"') {
            qsizetype start = i_;
            while (i_ < t_.size() && isUnquotedChar(t_[i_])) ++i_;
            if (i_ == start) return std::nullopt;
            return t_.mid(start, i_ - start);
        }
        ++i_;
        QString out;
        while (i_ < t_.size()) {
            QChar c = t_[i_++];
            if (c == u'"') return out;
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (i_ >= t_.size()) return std::nullopt;
            QChar e = t_[i_++];
            switch (e.unicode()) {
            case u'a': out += QChar(7); break;
            case u'b': out += QChar(8); break;
            case u'f': out += QChar(12); break;
            case u'n': out += QChar(10); break;
            case u'r': out += QChar(13); break;
            case u't': out += QChar(9); break;
            case u'v': out += QChar(11); break;
            // Takes up to four hex digits and stops at the first non-hex character. So \U00e9
            // gives U+00E9, \U12x gives U+0012 followed by 'x', and \U with no digits fails.
            case u'U': {
                int value = 0;
                int digits = 0;
                while (digits < 4 && i_ < t_.size() && hexValue(t_[i_]) >= 0) {
                    value = value * 16 + hexValue(t_[i_++]);
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
                out += QChar(static_cast<char16_t>(value));
                break;
            }
            default:
                // Takes up to three octal digits, so \101 gives 65 ('A') and \1019 gives 'A' then
                // '9'. A digit such as 8 is not octal and falls to the else branch.
                if (e >= u'0' && e <= u'7') {
                    int value = e.unicode() - u'0';
                    int digits = 1;
                    while (digits < 3 && i_ < t_.size() && t_[i_] >= u'0' && t_[i_] <= u'7') {
                        value = value * 8 + (t_[i_++].unicode() - u'0');
                        ++digits;
                    }
                    out += QChar(static_cast<char16_t>(value));
                } else {
                    out += e; // any other escaped character stands for itself
                }
            }
        }
        // Reached when the text ends before the closing quote.
        return std::nullopt;
    }

    const QString& t_;
    qsizetype i_ = 0;
};

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// The decimal value of a group's digits, if it fits and is at most `limit`.
bool withinLimit(QStringView digits, long long limit) {
    long long value = 0;
    for (QChar c : digits) {
        value = value * 10 + (c.unicode() - u'0');
        if (value > limit) return false;
    }
    return true;
}

// The pattern is compiled once. Its groups are: 1 the "N$" position; 2 a star width, with 3 its
// position; 4 a numeric width; 5 a star precision, with 6 its position; 7 a numeric precision; 8
// the length modifier; 9 the conversion.
const QRegularExpression& conversionExpression() {
    static const QRegularExpression expression(QStringLiteral(
        "%([1-9][0-9]*\\$)?[-+#0']*(?:(\\*([1-9][0-9]*\\$)?)|([0-9]+))?(?:\\.(?:(\\*([1-9][0-9]*\\$)?)|([0-9]+)))?"
        "(hh|h|ll|l|j|z|t|L|q)?([@diuoxXfFeEgGaAcCsSpn])"));
    return expression;
}

} // namespace

std::string FormatSignatureError::description() const {
    switch (kind) {
    case Kind::malformedPercent:
        return fmt::format("unsupported or malformed percent sequence at UTF-16 offset {}", offset);
    case Kind::numericFieldOutOfRange:
        return fmt::format("{} is out of the supported range at UTF-16 offset {}", fieldKind, offset);
    case Kind::conflictingTypes:
        return fmt::format("argument {} is both {} and {}", position, first, second);
    case Kind::mixedPositionalAndSequentialArguments:
        return "mixed positional and sequential arguments";
    }
    return {};
}

Expected<std::vector<std::string>, Failure> scanCatalogKeys(std::string_view text) {
    CatalogScanner scanner(qtext(text));
    return scanner.scanKeys();
}

// Counting in a std::map lists the repeated keys sorted and each only once. For example, keys a,
// b, a, a fail with just ["a"].
Expected<std::vector<std::string>, Failure> scanUniqueCatalogKeys(std::string_view text) {
    auto keys = scanCatalogKeys(text);
    if (!keys) return keys;
    std::map<std::string, int> counts;
    for (const auto& key : *keys) ++counts[key];
    std::vector<std::string> repeated;
    for (const auto& [key, count] : counts) {
        if (count > 1) repeated.push_back(key);
    }
    if (!repeated.empty()) return unexpected(Failure::duplicateKeys(std::move(repeated)));
    return keys;
}

std::optional<StringTable> readStringsDocument(std::string_view text) {
    QString q = qtext(text);
    StringsDocumentReader reader(q);
    return reader.read();
}

// Builds a map from argument position to type, where a star width or precision counts as a "*"
// argument. For example, "%@ and %ld" gives {1:"@", 2:"ld"} and "%2$@ %1$d" gives {1:"d", 2:"@"}.
Expected<FormatSignature, FormatSignatureError> printfSignature(std::string_view utf8, bool rejectUnmatchedPercents) {
    const QString text = qtext(utf8);
    struct Argument {
        std::optional<int> position;
        std::string type;
    };
    std::vector<Argument> arguments;
    using E = FormatSignatureError;
    // "3$" becomes 3; an empty group means the argument is sequential.
    auto positionOf = [](QStringView group) -> std::optional<int> {
        if (group.isEmpty()) return std::nullopt;
        return group.chopped(1).toInt(); // drop the "$"; checked to be at most 64 before
    };

    qsizetype i = 0;
    while (true) {
        qsizetype percent = text.indexOf(u'%', i);
        if (percent < 0) break;
        // Both characters of "%%" are skipped, so in "%%d" the 'd' is plain text.
        if (percent + 1 < text.size() && text[percent + 1] == u'%') {
            i = percent + 2;
            continue;
        }
        QRegularExpressionMatch m =
            conversionExpression().match(text, percent, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
        // Without rejection the scan moves one unit past the '%', so "100% sure" yields no
        // arguments.
        if (!m.hasMatch()) {
            if (rejectUnmatchedPercents) {
                E e;
                e.kind = E::Kind::malformedPercent;
                e.offset = percent;
                return unexpected(e);
            }
            i = percent + 1;
            continue;
        }
        auto outOfRange = [&](int group, const char* kind, long long limit) -> std::optional<E> {
            if (m.capturedLength(group) == 0) return std::nullopt;
            QStringView digits = m.capturedView(group);
            if (digits.endsWith(u'$')) digits.chop(1);
            if (withinLimit(digits, limit)) return std::nullopt;
            E e;
            e.kind = E::Kind::numericFieldOutOfRange;
            e.fieldKind = kind;
            e.offset = m.capturedStart(group);
            return e;
        };
        // The checks run in this order, which decides the reported error when several fields are
        // out of range. Widths and precisions may go up to 10000, positions up to 64.
        for (auto check : {std::tuple{4, "field width", 10000LL}, std::tuple{7, "precision", 10000LL},
                           std::tuple{3, "argument position", 64LL}, std::tuple{6, "argument position", 64LL},
                           std::tuple{1, "argument position", 64LL}}) {
            if (auto e = outOfRange(std::get<0>(check), std::get<1>(check), std::get<2>(check))) return unexpected(*e);
        }
        // Star arguments are pushed before the conversion's own, as printf consumes them. So
        // "%*.*f" numbers as 1:"*", 2:"*", 3:"f".
        if (m.capturedLength(2) > 0) arguments.push_back({positionOf(m.capturedView(3)), "*"});
        if (m.capturedLength(5) > 0) arguments.push_back({positionOf(m.capturedView(6)), "*"});
        // The type joins the length modifier and the conversion, so "%lld" gives "lld" and "%d"
        // gives "d".
        arguments.push_back({positionOf(m.capturedView(1)), (m.captured(8) + m.captured(9)).toStdString()});
        i = m.capturedEnd(0);
    }

    bool anyExplicit = std::any_of(arguments.begin(), arguments.end(), [](const Argument& a) { return a.position.has_value(); });
    bool anySequential = std::any_of(arguments.begin(), arguments.end(), [](const Argument& a) { return !a.position.has_value(); });
    // Any text using both forms fails, for example "%1$@ %d".
    if (anyExplicit && anySequential) {
        E e;
        e.kind = E::Kind::mixedPositionalAndSequentialArguments;
        return unexpected(e);
    }
    FormatSignature signature;
    for (std::size_t n = 0; n < arguments.size(); ++n) {
        // A sequential argument takes its index plus one. A repeated explicit position with the
        // same type merges, so "%1$@ %1$@" gives {1:"@"}, while differing types conflict.
        int position = arguments[n].position.value_or(static_cast<int>(n + 1));
        auto [at, inserted] = signature.emplace(position, arguments[n].type);
        if (!inserted && at->second != arguments[n].type) {
            E e;
            e.kind = E::Kind::conflictingTypes;
            e.position = position;
            e.first = at->second;
            e.second = arguments[n].type;
            return unexpected(e);
        }
    }
    return signature;
}

// The checks run in a fixed order: the key set, then empty texts, then placeholders in allKeys
// order. Only the first failing check is reported, with its key lists sorted.
Expected<StringTable, Failure> validateTable(const StringTable& table) {
    std::set<std::string> expected;
    for (Key key : allKeys) expected.emplace(keyString(key));
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    for (const auto& key : expected) {
        if (!table.contains(key)) missing.push_back(key);
    }
    for (const auto& [key, text] : table) {
        if (!expected.contains(key)) extra.push_back(key);
    }
    if (!missing.empty() || !extra.empty()) return unexpected(Failure::keySetMismatch(sorted(missing), sorted(extra)));

    std::vector<std::string> empty;
    for (const auto& [key, text] : table) {
        // trimmed() makes a text of only white space count as empty.
        if (qtext(text).trimmed().isEmpty()) empty.push_back(key);
    }
    if (!empty.empty()) return unexpected(Failure::emptyValues(sorted(empty)));

    for (Key key : allKeys) {
        const std::string name(keyString(key));
        const FormatSignature wanted = expectedFormatSignature(key);
        // at() cannot throw here because the key-set check proved every expected key present.
        // Stray percents are rejected only where placeholders are expected, so "100% done" passes
        // for a key without them.
        auto actual = printfSignature(table.at(name), !wanted.empty());
        if (!actual) return unexpected(Failure::invalidFormat(name, actual.error().description()));
        if (*actual != wanted) return unexpected(Failure::placeholderMismatch(name, wanted, *actual));
    }
    return table;
}

Expected<StringTable, Failure> loadAndValidateTable(std::string_view bytes) {
    auto text = decodeUtf8(bytes);
    if (!text) return unexpected(Failure::tableUnreadable());
    // The re-encoded text, BOM included, is what both readings see, so their views of the input
    // match byte for byte.
    const std::string utf8 = text->toStdString();
    auto keys = scanUniqueCatalogKeys(utf8);
    if (!keys) return unexpected(keys.error());
    auto table = readStringsDocument(utf8);
    if (!table) return unexpected(Failure::tableMalformed());
    std::set<std::string> scanned(keys->begin(), keys->end());
    std::set<std::string> read;
    for (const auto& [key, value] : *table) read.insert(key);
    // Comparing both the sets and the sizes fails any entry that one reading sees and the other
    // does not, or that decodes to a different key.
    if (scanned != read || keys->size() != table->size()) return unexpected(Failure::tableMalformed());
    return validateTable(*table);
}

Expected<StringTable, Failure> loadAndValidateFile(const std::filesystem::path& file) {
    std::error_code ec;
    // An error from exists() makes it return false, so that case is also reported as tableMissing
    // with the folder name.
    if (!std::filesystem::exists(file, ec)) return unexpected(Failure::tableMissing(file.parent_path().string()));
    std::ifstream in(file, std::ios::binary);
    if (!in) return unexpected(Failure::tableUnreadable());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Only a hard stream error counts as unreadable; an empty file goes on to fail in the
    // validation.
    if (in.bad()) return unexpected(Failure::tableUnreadable());
    return loadAndValidateTable(bytes.str());
}

} // namespace vesk::ZavonUpdateL10n
