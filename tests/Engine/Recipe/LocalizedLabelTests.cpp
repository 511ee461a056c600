/*
 * Checks that HSL band labels and adjustment descriptor labels are looked up in the global string
 * table. It does this by installing a table that answers each key with "!" appended. MarkingScope
 * installs that table for one test and resets it to nullptr when it is destroyed. The expected
 * values show that the keys are the English labels, for example "Sharpen Radius" and "Black &
 * White".
 */
#include <gtest/gtest.h>

#include <map>

#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Recipe/HSLAdjustments.h"
#include "Localization/L10n.h"

using namespace vesk;

namespace {

// Records every lookup's key and answers "<key>!" so a looked-up label is visible.
class MarkingTable : public StringTable {
public:
    // Answers every key, so a label that skips the table appears without the trailing "!".
    std::optional<std::string> lookup(std::string_view key) const override { return std::string(key) + "!"; }
};

struct MarkingScope {
    MarkingScope() { L10n::setStringTable(std::make_shared<MarkingTable>()); }
    // Resetting to nullptr stops the marking table from leaking into later tests.
    ~MarkingScope() { L10n::setStringTable(nullptr); }
};

} // namespace

TEST(LocalizedLabels, HSLBandsAreLookedUpByTheirEnglishNames) {
    MarkingScope scope;
    const std::vector<std::string> expected = {"Red!",  "Orange!", "Yellow!", "Green!",
                                               "Aqua!", "Blue!",   "Purple!", "Magenta!"};
    for (std::size_t i = 0; i < HSLAdjustments::allBands.size(); ++i)
        EXPECT_EQ(HSLAdjustments::localizedLabel(HSLAdjustments::allBands[i]), expected[i]);
}

TEST(LocalizedLabels, AdjustmentDescriptors) {
    MarkingScope scope;
    const std::map<std::string, std::string> expected = {
        {"exposureEV", "Exposure!"},
        {"contrast", "Contrast!"},
        {"highlights", "Highlights!"},
        {"shadows", "Shadows!"},
        {"whites", "Whites!"},
        {"blacks", "Blacks!"},
        {"temperature", "Temperature!"},
        {"tint", "Tint!"},
        {"vibrance", "Vibrance!"},
        {"saturation", "Saturation!"},
        {"texture", "Texture!"},
        {"clarity", "Clarity!"},
        {"sharpness", "Sharpness!"},
        {"sharpenRadius", "Sharpen Radius!"},
        {"denoiseLuminance", "Luminance!"},
        {"denoiseColor", "Color!"},
        {"denoiseDetail", "Detail!"},
        {"dehaze", "Dehaze!"},
        {"vignette", "Vignette!"},
        {"monochrome", "Black & White!"},
    };
    // Matching the sizes, together with at(), which throws on an unknown name, makes the map cover
    // every descriptor exactly.
    ASSERT_EQ(AdjustmentDescriptor::all().size(), expected.size());
    for (const auto& d : AdjustmentDescriptor::all()) EXPECT_EQ(d.localizedLabel(), expected.at(d.name)) << d.name;
    // A descriptor outside the table shows its own label, not a looked-up one.
    AdjustmentDescriptor other("grain", "Grain", AdjustmentDescriptor::tint().keyPath, {0, 1});
    EXPECT_EQ(other.localizedLabel(), "Grain");
}
