/*
 * Turns arbitrary text into one bounded printable line, and turns reason strings into short codes.
 * normalized decodes the UTF-8 into whole scalars. One pass filters the scalars, collapses
 * whitespace and stops one scalar past the limit. Only when that pass overflows does a second pass
 * cut at a grapheme boundary with QTextBoundaryFinder and append "…". The two reason functions are
 * independent of it: a preflight reason is either accepted or replaced whole by "unspecified",
 * while an outcome reason is repaired character by character.
 */
#include "MCP/Tools/AuditText.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include <string>

namespace vesk::mcp {

namespace {

QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::string toUtf8(const std::u32string& scalars) {
    return QString::fromUcs4(scalars.data(), qsizetype(scalars.size())).toStdString();
}

// ASCII lower-case only, because normalizedOutcomeReason lower-cases the text before testing it.
bool isCodeCharacter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

} // namespace

std::string MCPAuditText::normalized(std::string_view text, int limit, std::string_view unavailable) {
    if (text.empty()) return std::string(unavailable);
    // A limit below 1 acts as 1, so cap - 1 below is at least zero. At cap 1 a truncated text
    // becomes just "…".
    const std::size_t cap = std::size_t(limit < 1 ? 1 : limit);
    // QChar's UTF-16 units would split scalars above U+FFFF: walk whole scalars.
    const QList<uint> scalars = toQString(text).toUcs4();

    std::u32string out;
    bool pendingSpace = false, inWord = false, keptBase = false, truncated = false;
    // The scalar is stored even when it overflows. The first scalar that arrives when out already
    // holds cap scalars sets truncated and ends the walk, leaving cap + 1 scalars. For example,
    // with limit 4 and "abcdef", a to d are kept, e overflows, and out is "abcde".
    auto append = [&](char32_t c) {
        if (out.size() >= cap) truncated = true;
        out.push_back(c);
        return !truncated;
    };
    for (uint value : scalars) {
        const char32_t c = value;
        // A space is pending only once something has been kept, so leading whitespace vanishes. A
        // trailing run sets pendingSpace but nothing follows it. For example, "  a \t b  " becomes
        // "a b".
        if (QChar::isSpace(c)) {
            pendingSpace = !out.empty();
            inWord = false;
            continue;
        }
        switch (QChar::category(c)) {
        // A mark is kept only inside a word. At the start of the text or after whitespace it is an
        // orphan and is dropped. A mark never sets keptBase, so a text made only of marks gives
        // `unavailable`.
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            if (inWord && !append(c)) goto walked;
            continue;
        case QChar::Other_Control:
            continue;
        case QChar::Other_Format:
            // U+200C and U+200D are kept only between letters of a word. Every other format
            // character is dropped.
            if (inWord && (c == 0x200C || c == 0x200D) && !append(c)) goto walked;
            continue;
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
            continue;
        default:
            // The separating space bypasses append, so it never sets truncated itself.
            if (pendingSpace) out.push_back(U' ');
            pendingSpace = false;
            if (!append(c)) goto walked;
            keptBase = inWord = true;
            continue;
        }
    }
walked:
    // Marks and joiners need a preceding base, so keptBase is false only when nothing at all was
    // kept.
    if (!truncated) return keptBase ? toUtf8(out) : std::string(unavailable);

    // Whole grapheme clusters while they fit in limit - 1 scalars, then the ellipsis.
    const QString joined = QString::fromUcs4(out.data(), qsizetype(out.size()));
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, joined);
    qsizetype end = 0;
    std::size_t used = 0;
    // Scalars are counted per cluster, and the loop stops before the cluster that would go past
    // cap - 1, which leaves room for the ellipsis. Continuing the example: cap - 1 is 3, so a, b
    // and c fit, d would make 4, and the result is "abc…". A letter with an accent counts as 2.
    for (qsizetype next = clusters.toNextBoundary(); next > 0; next = clusters.toNextBoundary()) {
        const std::size_t count = std::size_t(QStringView(joined).mid(end, next - end).toUcs4().size());
        if (used + count > cap - 1) break;
        used += count;
        end = next;
    }
    // Trailing spaces are trimmed so that the ellipsis follows the last kept character directly.
    QString prefix = joined.left(end);
    while (prefix.endsWith(QLatin1Char(' '))) prefix.chop(1);
    prefix.append(QChar(0x2026));
    return prefix.toStdString();
}

std::string normalizedPreflightReason(std::string_view reason) {
    // Length is checked in bytes first, so 65 otherwise valid bytes still give "unspecified".
    if (reason.empty() || reason.size() > 64) return "unspecified";
    auto alnum = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // For example, "Read-Only" becomes "read-only", while "-x" or "a b" becomes "unspecified".
    if (!alnum(static_cast<unsigned char>(reason.front()))) return "unspecified";
    std::string out;
    for (unsigned char c : reason) {
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return "unspecified";
        out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c));
    }
    return out;
}

std::string normalizedOutcomeReason(std::string_view reason) {
    // Full lower-casing first: "İ" becomes two scalars, each then mapped on its own.
    const QList<uint> scalars = toQString(reason).toLower().toUcs4();
    std::string out;
    // For example, "Not Found!" becomes "not-found-". Each non-ASCII scalar becomes a single "-",
    // and output stops at 64 characters.
    for (uint c : scalars) {
        if (out.size() == 64) break;
        out.push_back(isCodeCharacter(c) ? char(c) : '-');
    }
    return out.empty() ? "unspecified" : out;
}

} // namespace vesk::mcp
