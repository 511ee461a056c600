// The export model over the editor the application builds: when the photos of each
// scope can be exported.

#include "Editor/Models/ExportModel.h"
#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

class ExportModelTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        model = std::make_unique<ExportModel>(*editor);
    }
    std::unique_ptr<ExportModel> model;
};

TEST_F(ExportModelTest, ScopesCanBeExportedOnceDecodedAndWithoutAFailedPhoto) {
    const auto folder = makeFolder("shoot", 3);
    engine->undecodable.insert(photo(folder, 3));
    EXPECT_FALSE(model->canExport(ExportScope::selected)); // no photo
    EXPECT_FALSE(model->canExport(ExportScope::allShown));
    openFolder(folder);
    EXPECT_TRUE(model->canExport(ExportScope::selected));
    editor->select(photo(folder, 2));
    EXPECT_FALSE(model->canExport(ExportScope::selected)); // still decoding
    settle();
    EXPECT_TRUE(model->canExport(ExportScope::selected));
    EXPECT_TRUE(model->canExport(ExportScope::allShown)); // photo 3 not yet tried
    editor->select(photo(folder, 3));
    settle(); // its decode fails
    editor->select(photo(folder, 1));
    settle();
    EXPECT_TRUE(model->canExport(ExportScope::selected));
    EXPECT_FALSE(model->canExport(ExportScope::allShown)); // photo 3 is shown
    editor->commandClick(photo(folder, 3));
    editor->commandClick(photo(folder, 1));
    settle();
    EXPECT_TRUE(model->selectedImageIsEditable());
    EXPECT_FALSE(model->canExport(ExportScope::selected)); // one photo of the selection failed
}

} // namespace
} // namespace vesk::test
