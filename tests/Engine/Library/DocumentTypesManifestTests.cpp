/*
 * Checks the supported-extension text: one extension per line, raw formats first, tif, tiff and
 * png last, with jpg right after mos.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Engine/Library/DocumentTypesManifest.h"

using namespace vesk;

TEST(DocumentTypesManifest, OneExtensionALineRawFirst) {
    const auto text = DocumentTypesManifest::supportedExtensions();
    EXPECT_TRUE(text.starts_with("arw\ncr3\ncr2\nnef\n"));
    EXPECT_TRUE(text.ends_with("\ntif\ntiff\npng"));
    // 28 newlines and no trailing one mean 29 extensions.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
    EXPECT_NE(text.find("\nmos\njpg\n"), std::string::npos);
}
