/*
 * Checks that combinedDetections gives the same faces and figures whatever order each of its four
 * detectors lists its boxes in. detectorOrders builds the orders for one list, and boxesText
 * renders boxes as text so that results can be compared and printed. The test feeds every
 * combination of orders across the frontal, profile, mirrored and figure lists and compares the
 * results to one expected answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Platform/Vision/Module/PersonDetections.h"

using namespace vesk;

namespace {

// Every order of `boxes` this test feeds: as given, reversed and each rotation.
std::vector<std::vector<cv::Rect>> detectorOrders(const std::vector<cv::Rect>& boxes) {
    // For n boxes this gives 2n lists. For {A,B,C} it gives ABC, CBA, BCA, BAC, CAB and ACB, which
    // are all six orders. An empty or one-box list gives the same list twice.
    std::vector<std::vector<cv::Rect>> out{boxes};
    std::vector<cv::Rect> r(boxes.rbegin(), boxes.rend());
    out.push_back(r);
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        std::vector<cv::Rect> rotated = boxes;
        std::rotate(rotated.begin(), rotated.begin() + std::ptrdiff_t(i), rotated.end());
        out.push_back(rotated);
        // r keeps its rotation from earlier passes, so pass i adds the reversed list turned by i
        // steps.
        std::rotate(r.begin(), r.begin() + 1, r.end());
        out.push_back(r);
    }
    return out;
}

// Each box is written as "(x,y wxh)". Comparing these strings makes a failure print both lists
// readably.
std::string boxesText(const std::vector<cv::Rect>& boxes) {
    std::string s;
    for (const cv::Rect& b : boxes)
        s += "(" + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
             std::to_string(b.height) + ")";
    return s;
}

} // namespace

// The people found do not depend on the order the detectors gave their boxes in: the same
// faces are kept, in one order (larger first, then top to bottom, left to right), and the
// same figures.
TEST(PersonDetections, TheOrderOfTheDetectorsDoesNotMatter) {
    const cv::Size working(1024, 768), analysis(512, 384); // frontal faces halve
    struct Case {
        const char* name;
        vision::FoundPeople found;
        vision::PersonDetections expected;
    };
    const Case cases[] = {
        {"two overlapping people, the nearer one larger",
         {{{100, 100, 80, 80}, {150, 90, 120, 120}}, {}, {}, {}},
         {{{75, 45, 60, 60}, {50, 50, 40, 40}}, {}}},
        {"three faces of one size",
         {{}, {{300, 40, 30, 30}, {100, 200, 30, 30}, {100, 40, 30, 30}}, {}, {}},
         {{{100, 40, 30, 30}, {300, 40, 30, 30}, {100, 200, 30, 30}}, {}}},
        {"one profile inside another: the larger stands for the face",
         {{}, {{200, 100, 40, 40}, {190, 95, 60, 60}, {205, 110, 30, 30}}, {}, {}},
         {{{190, 95, 60, 60}}, {}}},
        {"a profile both ways and a frontal face of one person",
         {{{400, 200, 100, 100}}, {{210, 105, 40, 40}}, {{195, 100, 45, 45}}, {}},
         {{{200, 100, 50, 50}}, {}}},
        {"figures: one with a face is that person, the others stand alone",
         {{}, {{60, 30, 30, 30}}, {}, {{40, 20, 80, 200}, {300, 100, 60, 150}, {200, 150, 60, 150}, {480, 300, 64, 128}}},
         {{{60, 30, 30, 30}}, {{300, 100, 60, 150}, {200, 150, 60, 150}, {480, 300, 32, 84}}}},
    };
    // The calls per case are the product of the four order counts. The last case has 2 for each
    // empty list, 2 for one profile and 8 for four figures, which makes 64 calls.
    for (const Case& c : cases) {
        for (const auto& frontal : detectorOrders(c.found.frontal))
            for (const auto& profile : detectorOrders(c.found.profile))
                for (const auto& mirrored : detectorOrders(c.found.mirrored))
                    for (const auto& figures : detectorOrders(c.found.figures)) {
                        // The braced list follows the field order used in the cases: frontal,
                        // profile, mirrored, then figures.
                        const vision::PersonDetections got =
                            vision::combinedDetections({frontal, profile, mirrored, figures}, working, analysis);
                        // The message names the case and the exact order of each list, so a
                        // failing combination can be run again by hand.
                        const std::string given = std::string(c.name) + " from frontal " + boxesText(frontal) +
                                                  " profile " + boxesText(profile) + " mirrored " +
                                                  boxesText(mirrored) + " figures " + boxesText(figures);
                        EXPECT_EQ(boxesText(got.faces), boxesText(c.expected.faces)) << given;
                        EXPECT_EQ(boxesText(got.figures), boxesText(c.expected.figures)) << given;
                    }
    }
}
