/*
 * Checks how CubeLUT reads .cube tables. fromText turns text into a table or a ParseError, and
 * apply looks colours up in the result. fromFile first checks the path and the file, then parses;
 * it fails with either a general Error or the same ParseError. identityRows writes rows in
 * red-fastest order, so entry (r, g, b) holds (r, g, b)/(size-1), and several tests predict
 * lookups from that. Each test loops over a table of named cases and streams the name into every
 * failure message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Color/CubeLUT.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
using Kind = CubeLUT::ParseError::Kind;

namespace {

// The identity table of `size` points in .cube order (red fastest), one line per entry.
std::string identityRows(int size, const std::string& eol = "\n") {
    // b is the outer loop and r the inner, so red changes fastest. For size 2 the rows run 0 0 0,
    // 1 0 0, 0 1 0, 1 1 0, 0 0 1 and so on. Callers pass a size of 2 or more, because size - 1 is
    // the step between lattice points: size 3 gives 0, 0.5 and 1.
    std::string out;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r)
                out += std::to_string(r / double(size - 1)) + " " + std::to_string(g / double(size - 1)) + " " +
                       std::to_string(b / double(size - 1)) + eol;
    // std::to_string prints six decimals, so 0.5 becomes "0.500000" and 1/16 becomes "0.062500".
    // Every number on a row is still an ordinary decimal token.
    return out;
}

// A LUT_3D_SIZE 2 header expects 2*2*2 = 8 rows, and this gives exactly that many.
std::string eightRows() { return identityRows(2); }

} // namespace

TEST(CubeLUT, ParsesValidTables) {
    struct Case {
        const char* name;
        std::string text;
        int size;
    };
    // The cases show what the parser accepts. Comments, TITLE lines and blank lines may appear
    // anywhere. CR, CRLF, vertical tab, form feed and the named Unicode separators all end a line.
    // The named no-break spaces are trimmed like spaces. A later LUT_3D_SIZE replaces an earlier
    // one, while an unreadable size value is ignored. Tokens after the size are allowed. Numbers
    // take every form strtof reads.
    const Case cases[] = {
        {"plain size 2", "LUT_3D_SIZE 2\n" + eightRows(), 2},
        {"title, comments and blank lines anywhere",
         "# made by hand\nTITLE \"warm look\"\n\n"
         "LUT_3D_SIZE 2\n# rows follow\n" +
             eightRows() + "\n# end\n",
         2},
        {"windows line endings", "LUT_3D_SIZE 2\r\n" + identityRows(2, "\r\n"), 2},
        {"old mac line endings", "LUT_3D_SIZE 2\r" + identityRows(2, "\r"), 2},
        {"tabs and indentation",
         "\t LUT_3D_SIZE\t2 \n" + std::string("  0\t0\t0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1  \n"), 2},
        {"unicode line and paragraph separators",
         "LUT_3D_SIZE 2\xE2\x80\xA8"
         "0 0 0\xE2\x80\xA9"
         "1 0 0\xC2\x85"
         "0 1 0\v1 1 0\f0 0 1\n1 0 1\n0 1 1\n1 1 1",
         2},
        {"no-break spaces trimmed", "\xC2\xA0LUT_3D_SIZE 2\xE3\x80\x80\n" + eightRows(), 2},
        {"later size overrides and bad size value is ignored",
         "LUT_3D_SIZE 5\nLUT_3D_SIZE 2\nLUT_3D_SIZE x\n" + eightRows(), 2},
        {"signed size and extra tokens", "LUT_3D_SIZE +2 extra\n" + eightRows(), 2},
        {"size 3", "LUT_3D_SIZE 3\n" + identityRows(3), 3},
        {"number forms of strtof",
         "LUT_3D_SIZE 2\n0x0p+0 -0 +0.0\n1e0 0 0\n0 1. 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n", 2},
    };
    // Only sizes are given per case. Each case must parse, report its size, and store 16 bytes per
    // entry.
    for (const Case& c : cases) {
        auto lut = CubeLUT::fromText(c.text);
        ASSERT_TRUE(lut.hasValue()) << c.name;
        EXPECT_EQ(lut->size(), c.size) << c.name;
        // Each entry takes four 4-byte floats, so size 2 gives 8 * 16 = 128 bytes and size 3 gives
        // 27 * 16 = 432.
        EXPECT_EQ(lut->byteCount(), static_cast<std::size_t>(c.size * c.size * c.size * 16)) << c.name;
        // values[3] is the fourth float of entry 0, a slot that is not one of the three parsed
        // numbers; the table stores 1.0f there.
        EXPECT_EQ(lut->cube().values[3], 1.0f) << c.name;
    }
    // With four floats per entry, entry 1 starts at index 4. Its red is values[4] and its green is
    // values[5].
    auto two = CubeLUT::fromText("LUT_3D_SIZE 2\n" + eightRows());
    EXPECT_EQ(two->byteCount(), 128u);
    // Entry 1 is the second data line: (1, 0, 0).
    EXPECT_EQ(two->cube().values[4], 1.0f);
    EXPECT_EQ(two->cube().values[5], 0.0f);
}

TEST(CubeLUT, NumbersReadExactlyAsStrtofInThePosixLocale) {
    // The fast decimal path and the strtof path must agree to the bit, rounding and
    // the rare forms included.
    const char* tokens[] = {
        "0.1",   "0.333333343",           "1e-3", "+0.5", "0x1.8p-1", "-0", "1.", ".5", "3.4028235e38",
        "1e-40", "0.1234567890123456789", "7E-1"};
    // Each token becomes the red of entry 0. memcmp compares the bits, so -0 must stay negative
    // zero and the subnormal 1e-40 must round exactly as strtof rounds it.
    for (const char* token : tokens) {
        const std::string row = std::string(token) + " 0 0\n";
        auto lut = CubeLUT::fromText("LUT_3D_SIZE 2\n" + row + "1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
        ASSERT_TRUE(lut.hasValue()) << token;
        // A program starts in the C locale unless it calls setlocale, so strtof here reads '.' as
        // the decimal point.
        const float want = std::strtof(token, nullptr); // the test process runs in the C locale
        EXPECT_EQ(std::memcmp(&lut->cube().values[0], &want, sizeof want), 0) << token;
    }
}

// Each case compares the whole ParseError, counts included. {wrongEntryCount, 8, 7} means 8
// entries were expected and 7 were read.
TEST(CubeLUT, RefusesBadTables) {
    struct Case {
        const char* name;
        std::string text;
        CubeLUT::ParseError error;
    };
    // The size-2 identity table without its last row "1 1 1".
    const std::string seven = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n";
    // Sizes 1 and 129 are refused, and so are a size too large for 64 bits and a missing value. A
    // LUT_1D_SIZE anywhere refuses the table, even after a complete 3-D table. A NaN, infinite or
    // zero-width domain channel gives badDomain. A row that is not exactly three numbers is
    // skipped rather than rejected, so it appears only as a short count of 7.
    const Case cases[] = {
        {"empty text", "", {Kind::missingOrBadSize}},
        {"only line breaks", "\n\r\n\n", {Kind::missingOrBadSize}},
        {"no size line", eightRows(), {Kind::missingOrBadSize}},
        {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", {Kind::missingOrBadSize}},
        {"size 129", "LUT_3D_SIZE 129\n", {Kind::missingOrBadSize}},
        {"size beyond 64 bits", "LUT_3D_SIZE 99999999999999999999\n" + eightRows(), {Kind::missingOrBadSize}},
        {"size without value", "LUT_3D_SIZE\n" + eightRows(), {Kind::missingOrBadSize}},
        {"one-dimensional", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", {Kind::oneDimensionalNotSupported}},
        {"one-dimensional beside a 3-D size",
         "LUT_3D_SIZE 2\n" + eightRows() + "LUT_1D_SIZE 4\n",
         {Kind::oneDimensionalNotSupported}},
        {"seven rows", "LUT_3D_SIZE 2\n" + seven, {Kind::wrongEntryCount, 8, 7}},
        {"NaN domain", "DOMAIN_MIN nan 0 0\nLUT_3D_SIZE 2\n" + eightRows(), {Kind::badDomain}},
        {"infinite domain", "DOMAIN_MAX 1 inf 1\nLUT_3D_SIZE 2\n" + eightRows(), {Kind::badDomain}},
        {"domain of no width",
         "DOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.5 1\nLUT_3D_SIZE 2\n" + eightRows(),
         {Kind::badDomain}},
        {"row of four numbers is skipped", "LUT_3D_SIZE 2\n" + seven + "1 1 1 1\n", {Kind::wrongEntryCount, 8, 7}},
        {"row with a word is skipped", "LUT_3D_SIZE 2\n" + seven + "1 one 1\n", {Kind::wrongEntryCount, 8, 7}},
        {"row with a trailing comma is skipped",
         "LUT_3D_SIZE 2\n" + seven + "1, 1, 1\n",
         {Kind::wrongEntryCount, 8, 7}},
        {"decimal comma is not a number", "LUT_3D_SIZE 2\n" + seven + "1,0 1 1\n", {Kind::wrongEntryCount, 8, 7}},
        {"too many rows", "LUT_3D_SIZE 2\n" + eightRows() + "1 1 1\n", {Kind::wrongEntryCount, 8, 9}},
    };
    for (const Case& c : cases) {
        auto lut = CubeLUT::fromText(c.text);
        ASSERT_FALSE(lut.hasValue()) << c.name;
        EXPECT_EQ(lut.error(), c.error) << c.name;
    }
}

TEST(CubeLUT, IdentityTableLooksUpItsInput) {
    // 17 points put lattice values at multiples of 1/16. An input like 0.77 (12.32 steps) falls
    // between points 12 and 13, so this checks interpolation as well as the exact lattice values.
    auto lut = CubeLUT::fromText("LUT_3D_SIZE 17\n" + identityRows(17));
    ASSERT_TRUE(lut.hasValue());
    for (float v : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f}) {
        // The three channels get different inputs so that a mix-up between channels would show.
        const auto out = lut->apply(v, 1 - v, v * 0.5f);
        EXPECT_NEAR(out[0], v, 1e-5);
        EXPECT_NEAR(out[1], 1 - v, 1e-5);
        EXPECT_NEAR(out[2], v * 0.5f, 1e-5);
    }
}

TEST(CubeLUT, DomainIsHonouredByAnAffinePreMap) {
    // A table that maps every input to its red lattice coordinate in all channels.
    std::string rows;
    // Every row depends only on r, so the table is linear in red. apply(x, 0, 0)[0] is then just
    // the red input after the domain maps it into 0 to 1.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) rows += r ? "1 1 1\n" : "0 0 0\n";
    struct Case {
        const char* name;
        std::string header;
        float in, out;
    };
    // Expected outputs follow (in - min) / (max - min). Domain -1 to 1 maps 0 to 0.5.
    // LUT_3D_INPUT_RANGE 0 4 maps 1 to 0.25. A reversed domain and a DOMAIN_MAX of only two
    // numbers both leave the unit domain, so 0.25 stays 0.25.
    const Case cases[] = {
        {"default domain", "", 0.25f, 0.25f},
        {"explicit unit domain", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n", 0.25f, 0.25f},
        {"domain 0 to 2 halves the input", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n", 0.5f, 0.25f},
        {"domain -1 to 1", "DOMAIN_MIN -1 -1 -1\nDOMAIN_MAX 1 1 1\n", 0.0f, 0.5f},
        {"input range keyword", "LUT_3D_INPUT_RANGE 0 4\n", 1.0f, 0.25f},
        {"domain after the data", "", 0.5f, 0.25f},
        {"reversed domain falls back to 0 to 1", "DOMAIN_MIN 1 1 1\nDOMAIN_MAX 0 0 0\n", 0.25f, 0.25f},
        {"unreadable domain line is skipped", "DOMAIN_MAX 2 2\n", 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        std::string text = "LUT_3D_SIZE 2\n" + c.header + rows;
        // This case's header is empty; DOMAIN_MAX 2 2 2 goes after the rows, showing that a domain
        // line is read even after the data. 0.5 over 0 to 2 gives 0.25.
        if (std::string(c.name) == "domain after the data") text += "DOMAIN_MAX 2 2 2\n";
        auto lut = CubeLUT::fromText(text);
        ASSERT_TRUE(lut.hasValue()) << c.name;
        EXPECT_NEAR(lut->apply(c.in, 0, 0)[0], c.out, 1e-6) << c.name;
    }
}

// An explicit unit domain and a TITLE leave the table equal to the plain one, and lookups match
// exactly. A DOMAIN_MAX of 2 makes the two tables unequal, so equality covers the domain.
TEST(CubeLUT, UnitDomainChangesNothing) {
    const std::string rows = identityRows(3);
    auto plain = CubeLUT::fromText("LUT_3D_SIZE 3\n" + rows);
    auto withDomain =
        CubeLUT::fromText("TITLE \"x\"\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\nLUT_3D_SIZE 3\n" + rows);
    ASSERT_TRUE(plain.hasValue() && withDomain.hasValue());
    EXPECT_TRUE(*plain == *withDomain);
    for (float v : {0.0f, 0.123f, 0.5f, 0.999f}) EXPECT_EQ(plain->apply(v, v, v), withDomain->apply(v, v, v));
    auto wider = CubeLUT::fromText("DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 3\n" + rows);
    EXPECT_FALSE(*plain == *wider);
}

TEST(CubeLUT, FileReadingAcceptsOnlyAbsoluteRegularFiles) {
    test::TempDir dir;
    const std::string text = "LUT_3D_SIZE 2\n" + eightRows();
    const auto good = dir.write("good.cube", text);
    // A table behind a leading UTF-8 byte-order mark still loads.
    const auto bom = dir.write("bom.cube", "\xEF\xBB\xBF" + text);
    // Here only the TITLE holds the odd byte, yet fromFile refuses the whole file as corrupt
    // before parsing.
    const auto latin1 = dir.write("latin1.cube", "TITLE \"caf\xE9\"\n" + text);
    const auto bad = dir.write("bad.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    const auto fifo = dir / "fifo.cube";
    // A FIFO would block a plain open until a writer appeared. The test expects fromFile to reject
    // it as not regular at once.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    ASSERT_TRUE(CubeLUT::fromFile(good).hasValue());
    EXPECT_TRUE(CubeLUT::fromFile(bom).hasValue());

    // Returns the ErrorCode only for a general Error. Success and a ParseError both give nullopt,
    // so an EXPECT_EQ against any ErrorCode fails in those cases too.
    auto errorOf = [](const std::filesystem::path& p) -> std::optional<ErrorCode> {
        auto r = CubeLUT::fromFile(p);
        if (r.hasValue()) return std::nullopt;
        if (const Error* e = std::get_if<Error>(&r.error())) return e->code;
        return std::nullopt;
    };
    EXPECT_EQ(errorOf("good.cube"), ErrorCode::fileReadFailed) << "relative paths are refused";
    // Concatenating a std::string keeps the NUL byte inside the path, so fromFile sees a path with
    // a NUL in it.
    EXPECT_EQ(errorOf(std::string(good.string()) + std::string(1, '\0') + "x"), ErrorCode::fileReadFailed);
    {
        // A NUL byte is named as such, and the path is echoed with it escaped.
        auto r = CubeLUT::fromFile(std::string(good.string()) + std::string(1, '\0') + "x\n");
        ASSERT_FALSE(r.hasValue());
        const std::string message = std::get<Error>(r.error()).message;
        EXPECT_NE(message.find("NUL"), std::string::npos) << message;
        // The NUL and the trailing newline appear escaped as \x00 and \n, so the message stays on
        // one printable line.
        EXPECT_NE(message.find("\\x00x\\n"), std::string::npos) << message;
        EXPECT_EQ(message.find('\0'), std::string::npos);
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
    EXPECT_EQ(errorOf(dir / "missing.cube"), ErrorCode::fileNoSuchFile);
    EXPECT_EQ(errorOf(dir.path()), ErrorCode::fileNotRegular);
    EXPECT_EQ(errorOf(fifo), ErrorCode::fileNotRegular) << "a FIFO must fail at once, not block";
    EXPECT_EQ(errorOf(latin1), ErrorCode::fileReadCorruptFile);

    // bad.cube declares size 2 but has one row. The parse failure comes through as the ParseError
    // alternative {wrongEntryCount, 8, 1}, not as a file Error.
    auto parsed = CubeLUT::fromFile(bad);
    ASSERT_FALSE(parsed.hasValue());
    ASSERT_TRUE(std::holds_alternative<CubeLUT::ParseError>(parsed.error()));
    EXPECT_EQ(std::get<CubeLUT::ParseError>(parsed.error()), (CubeLUT::ParseError{Kind::wrongEntryCount, 8, 1}));
}

// One NaN entry used to load and make a channel of every pixel NaN; one beyond the
// float range read as an infinity. Either refuses the table, naming the line as a text
// editor counts it (blank lines and comments included, CRLF one break).
TEST(CubeLUT, NonFiniteEntriesRefuseTheTableWithTheirLine) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t line;
    };
    const Case cases[] = {
        {"nan on the first data line", "LUT_3D_SIZE 2\nnan 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n", 2},
        {"1e39 beyond the float range",
         "# warm\nTITLE \"x\"\n\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1e39 0 1\n0 1 1\n1 1 1\n", 10},
        {"-inf in blue, windows line endings",
         "LUT_3D_SIZE 2\r\n0 0 0\r\n1 0 0\r\n\r\n0 1 -inf\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1\r\n", 5},
        {"NAN in capitals on the last line", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 NAN\n", 9},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        auto parsed = CubeLUT::fromText(c.text);
        ASSERT_FALSE(parsed.hasValue()) << c.name;
        // Only the kind is set, then the line. Every other field keeps its default, and the
        // comparison checks those as well.
        CubeLUT::ParseError want{Kind::nonFiniteEntry};
        want.line = c.line;
        EXPECT_EQ(parsed.error(), want) << c.name;

        // The same through the file checks, and the account names the line.
        auto loaded = CubeLUT::fromFile(dir.write("look.cube", c.text));
        ASSERT_FALSE(loaded.hasValue()) << c.name;
        ASSERT_TRUE(std::holds_alternative<CubeLUT::ParseError>(loaded.error())) << c.name;
        EXPECT_EQ(std::get<CubeLUT::ParseError>(loaded.error()), want) << c.name;
        // describe() must put "line N" into the readable account.
        EXPECT_NE(CubeLUT::describe(loaded.error()).find("line " + std::to_string(c.line)), std::string::npos)
            << CubeLUT::describe(loaded.error());
    }
    // Tiny and subnormal values are finite and stay.
    EXPECT_TRUE(CubeLUT::fromText("LUT_3D_SIZE 2\n1e-45 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n")
                    .hasValue());
}

TEST(CubeLUT, OversizedFileIsRefusedBeforeReading) {
    test::TempDir dir;
    const auto big = dir / "big.cube";
    {
        FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // A sparse file just over the cap costs no disk space.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(CubeLUT::maxFileBytes + 1)), 0);
    auto r = CubeLUT::fromFile(big);
    ASSERT_FALSE(r.hasValue());
    ASSERT_TRUE(std::holds_alternative<Error>(r.error()));
    EXPECT_EQ(std::get<Error>(r.error()).code, ErrorCode::fileReadTooLarge);
}
