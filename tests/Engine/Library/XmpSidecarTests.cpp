/*
 * Tests XmpSidecar, which parses XMP text into an optional CullMetadata holding a rating and an
 * optional label, names the sidecar file for an image path, and reads that file from disk. A
 * fixture table runs documents built by packet through parse, covering prefixes, attribute and
 * element forms, number rules, label text and broken input. Further tests cover CullMetadata's
 * decision predicates, the refusal of DTDs, the integer rule, the naming rule, the file checks
 * done by read, and UTF-16 input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Engine/Library/XmpSidecar.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// Wraps the given attributes into the rdf:Description start tag and the body between its tags.
// Only the xmp prefix is declared, yet the cases also use xap, other and bare names.
std::string packet(const std::string& descriptionAttributes, const std::string& body = "") {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" " +
           descriptionAttributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// A case with no expected value means the document yields no metadata at all.
struct XmpCase {
    const char* name;
    std::string document;
    std::optional<CullMetadata> expected;
};

// Builds an expected value. A rating of 0 with a label stands for a label-only decision.
std::optional<CullMetadata> meta(std::int64_t rating, std::optional<std::string> label = std::nullopt) {
    return CullMetadata(rating, std::move(label));
}

} // namespace

TEST(XmpSidecar, FixtureTable) {
    // The table pins down these rules. Attributes count with the xmp or xap prefix or with none,
    // but elements need xmp or xap. Names ignore case. A rating is an optional sign and decimal
    // digits, with surrounding spaces allowed, but not a newline inside an attribute. Values are
    // not clamped (7 and -3 pass). A later valid value replaces an earlier one, while an invalid
    // one is ignored. A blank label clears the label, and with no rating that leaves no metadata.
    // CDATA is not read as label text, but nested text and entities are. Values read before a
    // parse error still count.
    const std::vector<XmpCase> cases = {
        {"attributes", packet(R"(xmp:Rating="5" xmp:Label="Red")"), meta(5, "Red")},
        {"reject with label", packet(R"(xmp:Rating="-1" xmp:Label="Red")"), meta(-1, "Red")},
        {"element form", packet("", "<xmp:Rating>\n   3  \n</xmp:Rating>"), meta(3)},
        {"element label", packet("", "<xmp:Label> Green\t</xmp:Label>"), meta(0, "Green")},
        {"xap prefix", packet(R"(xap:Rating="2")"), meta(2)},
        {"xap element", packet("", "<xap:Label>Blue</xap:Label>"), meta(0, "Blue")},
        {"other prefix ignored", packet(R"(ns1:Rating="4")"), std::nullopt},
        {"other prefix element ignored", packet("", "<ns1:Rating>4</ns1:Rating>"), std::nullopt},
        {"bare attribute counts", packet(R"(Rating="4")"), meta(4)},
        {"bare label attribute counts", packet(R"(label="Purple")"), meta(0, "Purple")},
        {"bare element does not", packet("", "<Rating>4</Rating>"), std::nullopt},
        {"case-insensitive names", packet(R"(XMP:RATING="1" Xmp:LaBeL="Yellow")"), meta(1, "Yellow")},
        {"fraction ignored", packet(R"(xmp:Rating="3.5")"), std::nullopt},
        {"lone sign ignored", packet(R"(xmp:Rating="+")"), std::nullopt},
        {"words ignored", packet(R"(xmp:Rating="4 stars")"), std::nullopt},
        {"plus sign", packet(R"(xmp:Rating="+2")"), meta(2)},
        {"spaces around attribute", packet(R"(xmp:Rating=" 4 ")"), meta(4)},
        {"line break in attribute is not trimmed", packet("xmp:Rating=\"4&#10;\""), std::nullopt},
        {"overflow ignored", packet(R"(xmp:Rating="99999999999999999999")"), std::nullopt},
        {"label only", packet(R"(xmp:Label="Red")"), meta(0, "Red")},
        {"blank label", packet(R"(xmp:Label="   ")"), std::nullopt},
        {"explicit zero", packet(R"(xmp:Rating="0")"), meta(0)},
        {"seven", packet(R"(xmp:Rating="7")"), meta(7)},
        {"minus three", packet(R"(xmp:Rating="-3")"), meta(-3)},
        {"invalid later rating keeps earlier", packet(R"(xmp:Rating="2")", "<xmp:Rating>x</xmp:Rating>"), meta(2)},
        {"later value replaces", packet(R"(xmp:Rating="2")", "<xmp:Rating>4</xmp:Rating>"), meta(4)},
        {"empty label element clears", packet(R"(xmp:Label="Red")", "<xmp:Label> </xmp:Label>"), std::nullopt},
        {"CDATA label not collected", packet("", "<xmp:Label><![CDATA[Red]]></xmp:Label>"), std::nullopt},
        {"nested text collected", packet("", "<xmp:Label>Re<b>d</b></xmp:Label>"), meta(0, "Red")},
        {"entity text", packet("", "<xmp:Label>R&amp;D</xmp:Label>"), meta(0, "R&D")},
        {"broken after rating", "<x xmp:Rating=\"4\"><y></x>", meta(4)},
        {"not XML", "this is not xml at all", std::nullopt},
        {"empty", "", std::nullopt},
        {"junk bytes", std::string("\x00\xFF\xFE<<<>>>", 9), std::nullopt},
    };
    // The case name is streamed into the failure message so a failing row can be identified.
    for (const auto& c : cases) { EXPECT_EQ(XmpSidecar::parse(c.document), c.expected) << c.name; }
}

// Expected decisions: a positive rating, or a label with a rating of 0, is a keeper. Only -1
// counts as a reject, so -3 is neither a keeper nor a reject. Rating 0 with no label has no
// decision.
TEST(XmpSidecar, DecisionTests) {
    EXPECT_TRUE(CullMetadata(5, "Red").isKeeper());
    EXPECT_FALSE(CullMetadata(-1, "Red").isKeeper());
    EXPECT_TRUE(CullMetadata(-1, "Red").isReject());
    CullMetadata labelOnly(0, "Red");
    EXPECT_TRUE(labelOnly.isKeeper());
    EXPECT_TRUE(labelOnly.hasDecision());
    EXPECT_FALSE(CullMetadata(0, std::nullopt).hasDecision());
    EXPECT_TRUE(CullMetadata(7, std::nullopt).isKeeper());
    EXPECT_FALSE(CullMetadata(-3, std::nullopt).isKeeper());
    EXPECT_FALSE(CullMetadata(-3, std::nullopt).isReject());
}

TEST(XmpSidecar, DocumentTypeAndEntityDeclarationsAreRefused) {
    // A billion-laughs document and an external entity: the parse stops at the DTD and
    // nothing declared there is expanded or fetched.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                               "<x xmp:Label=\"&b;\" xmp:Rating=\"3\"/>";
    // The Rating attribute comes after the DTD, so refusing the DTD leaves nothing parsed.
    EXPECT_EQ(XmpSidecar::parse(laughs), std::nullopt);
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"file:///etc/passwd\">"
                                 "<x xmp:Rating=\"3\"/>";
    EXPECT_EQ(XmpSidecar::parse(external), std::nullopt);
    // An undeclared entity stops the parse; what came before still counts.
    EXPECT_EQ(XmpSidecar::parse("<a xmp:Rating=\"2\"><b xmp:Label=\"&undefined;\"/></a>"), meta(2));
}

// The range is exactly that of int64. One past either end gives nothing, leading zeros are
// allowed, and a lone sign, an empty string, an embedded space or a non-ASCII digit gives nothing.
TEST(XmpSidecar, DecimalIntegerRule) {
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("9223372036854775807"), 9223372036854775807LL);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("9223372036854775808"), std::nullopt);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("-9223372036854775809"), std::nullopt);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("007"), 7);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("-"), std::nullopt);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger(""), std::nullopt);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("1 2"), std::nullopt);
    EXPECT_EQ(XmpSidecar::parseDecimalInteger("\xD9\xA3"), std::nullopt); // Arabic-Indic three
}

// Only RAW names (ARW, CR3, nef, in any case) have their extension replaced by .xmp. Other names,
// including the unsupported txt, keep their whole name and gain .xmp with its case unchanged. A
// name with no extension gains .xmp.
TEST(XmpSidecar, SidecarNaming) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/s/photo.ARW", "/s/photo.xmp"},     {"/s/IMG_1.CR3", "/s/IMG_1.xmp"},
        {"/s/a.b.nef", "/s/a.b.xmp"},         {"/s/photo.heic", "/s/photo.heic.xmp"},
        {"/s/photo.jpg", "/s/photo.jpg.xmp"}, {"/s/photo.JPG", "/s/photo.JPG.xmp"},
        {"/s/photo", "/s/photo.xmp"},         {"/s/photo.txt", "/s/photo.txt.xmp"},
    };
    for (const auto& [image, sidecar] : cases) EXPECT_EQ(XmpSidecar::sidecarURL(image).native(), sidecar) << image;
}

TEST(XmpSidecar, ReadsOnlyRegularFilesUpToTheCap) {
    test::TempDir dir;
    dir.write("shoot/photo.xmp", packet(R"(xmp:Rating="4")"));
    dir.write("shoot/photo.jpg.xmp", packet(R"(xmp:Rating="-1")"));
    // read derives the sidecar name itself: photo.cr3 looks for photo.xmp, and photo.jpg looks for
    // photo.jpg.xmp, so the two files give different ratings.
    EXPECT_EQ(XmpSidecar::read(dir / "shoot/photo.cr3"), meta(4));
    EXPECT_EQ(XmpSidecar::read(dir / "shoot/photo.jpg"), meta(-1));
    EXPECT_EQ(XmpSidecar::read(dir / "shoot/missing.jpg"), std::nullopt);

    // A folder, a FIFO (would block a plain open) and an oversized file give nothing.
    fs::create_directories(dir / "shoot/folder.jpg.xmp");
    EXPECT_EQ(XmpSidecar::read(dir / "shoot/folder.jpg"), std::nullopt);
    ASSERT_EQ(::mkfifo((dir / "shoot/fifo.xmp").c_str(), 0600), 0);
    EXPECT_EQ(XmpSidecar::read(dir / "shoot/fifo.dng"), std::nullopt);
    std::string huge = packet(R"(xmp:Rating="5")");
    // Padding the valid packet with kMaxSidecarBytes spaces makes the file larger than the cap
    // while keeping the document parseable, so the size alone must cause the empty result.
    huge += std::string(XmpSidecar::kMaxSidecarBytes, ' ');
    dir.write("shoot/huge.xmp", huge);
    EXPECT_EQ(XmpSidecar::read(dir / "shoot/huge.arw"), std::nullopt);
    // A link to a regular sidecar is followed.
    fs::create_symlink(dir / "shoot/photo.xmp", dir / "shoot/linked.xmp");
    EXPECT_EQ(XmpSidecar::read(dir / "shoot/linked.arw"), meta(4));
}

// Each form gets a fresh TempDir and is read through both naming rules: IMG_1.NEF reads IMG_1.xmp,
// and IMG_2.jpg reads IMG_2.jpg.xmp.
TEST(XmpSidecar, ReadsEveryFormFromSidecarsOnDisk) {
    // Each form as a whole sidecar beside a RAW and a JPEG photo, read the way the
    // library's scan reads it.
    struct Form {
        const char* name;
        std::string description; // attributes of rdf:Description
        std::string body;        // its content
        std::optional<CullMetadata> expected;
    };
    const std::vector<Form> forms = {
        {"prefixed attributes", R"(xmp:Rating="4" xmp:Label="Red")", "", meta(4, "Red")},
        {"prefixed elements", "", "\n  <xmp:Rating>4</xmp:Rating>\n  <xmp:Label>Red</xmp:Label>\n", meta(4, "Red")},
        {"old prefix elements", "", "<xap:Rating>-1</xap:Rating><xap:Label>Blue</xap:Label>", meta(-1, "Blue")},
        {"bare attributes", R"(Rating="2" Label="Green")", "", meta(2, "Green")},
        {"element rating, attribute label", R"(xmp:Label="Yellow")", "<xmp:Rating> 5 </xmp:Rating>", meta(5, "Yellow")},
        // Without a prefix an element belongs to no known schema: not a decision.
        {"bare elements", "", "<Rating>3</Rating><Label>Red</Label>", std::nullopt},
    };
    for (const Form& form : forms) {
        test::TempDir dir;
        const std::string document = packet(form.description, form.body);
        dir.write("shoot/IMG_1.xmp", document);
        dir.write("shoot/IMG_2.jpg.xmp", document);
        EXPECT_EQ(XmpSidecar::read(dir / "shoot/IMG_1.NEF"), form.expected) << form.name << " (RAW)";
        EXPECT_EQ(XmpSidecar::read(dir / "shoot/IMG_2.jpg"), form.expected) << form.name << " (JPEG)";
    }
}

// XMP may be stored as UTF-16, either byte order, with or without a byte-order mark:
// such a sidecar reads like its UTF-8 form.
TEST(XmpSidecar, ReadsUtf16Documents) {
    // The label is written as the character reference &#252;, so every source byte is ASCII and
    // widens to a single UTF-16 unit. The element rating of 5 replaces the attribute's 4.
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                             packet(R"(xmp:Rating="4" xmp:Label="Gr&#252;n")", "<xmp:Rating>\n 5 </xmp:Rating>");
    for (bool bigEndian : {false, true})
        for (bool mark : {false, true}) {
            std::string bytes;
            // FE FF marks big-endian and FF FE marks little-endian.
            if (mark) bytes = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
            for (char c : utf8) {
                // Little-endian puts the byte before its zero high byte, and big-endian puts the
                // zero first.
                const char unit[2] = {bigEndian ? '\0' : c, bigEndian ? c : '\0'};
                bytes.append(unit, 2);
            }
            // The decoded label comes back as UTF-8, with ü as the bytes C3 BC.
            EXPECT_EQ(XmpSidecar::parse(bytes), meta(5, "Gr\xC3\xBCn"))
                << (bigEndian ? "big" : "little") << "-endian" << (mark ? " with a mark" : "");
        }
}
