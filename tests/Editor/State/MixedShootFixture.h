#pragma once
// An editor over a folder of two JPEGs and two DNGs (one with an upper-case extension),
// the first photo open, and the one look the look and sync road tests carry across:
// tone and crop changed, RAW settings set as a JPEG's may be.

#include <string>

#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {

class MixedShootFixture : public EditorFixture {
protected:
    // Writes the folder; the subclass builds the editor, then calls openShoot().
    void writeShoot() {
        for (const char* name : {"IMG_1.jpg", "IMG_2.dng", "IMG_3.jpg", "IMG_4.DNG"})
            dir.write(std::string("shoot/") + name, "stub");
        folder = dir / "shoot";
    }
    void openShoot() {
        openFolder(folder);
        ASSERT_EQ(editor->sessionLibrary().selectedURL(), url(1));
    }
    fs::path url(int i) const {
        const char* names[] = {"", "IMG_1.jpg", "IMG_2.dng", "IMG_3.jpg", "IMG_4.DNG"};
        return folder / names[i];
    }
    void editSource() {
        editor->session().updateRecipe([](EditRecipe& r) {
            r.global.exposureEV = 0.5;
            r.global.shadows = 0.25;
            r.global.saturation = 0.4;
            r.crop.straightenDegrees = 3;
            r.rawParams.exposureEV = 1.5;
        });
    }

    fs::path folder;
};

} // namespace vesk::test
