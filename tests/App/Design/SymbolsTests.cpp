#include "App/Design/Symbols.h"

#include <vector>

#include <QFile>
#include <QApplication>
#include <QSet>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "Editor/Masks/MaskPresentation.h"
#include "TestSupport/QtApplication.h"

namespace vesk {
namespace {

TEST(Symbols, EveryTableEntryIsAValidCompiledInSvg) {
    test::qtApplication<QApplication>();
    QSet<QString> names;
    for (const auto& entry : symbolTable()) {
        const QString name = QString::fromLatin1(entry.name.data(), qsizetype(entry.name.size()));
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(names.contains(name));
        names.insert(name);
        const QString path = symbolPath(entry.name);
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        EXPECT_TRUE(QSvgRenderer(path).isValid());
    }
    // The symbols the editor window's chrome names.
    for (const char* name : {"sidebar.left", "sidebar.right", "chevron.left", "chevron.right", "square.and.arrow.up",
                             "ellipsis.circle", "exclamationmark.triangle.fill"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
}

TEST(Symbols, EveryMaskKindHasADrawnIcon) {
    test::qtApplication<QApplication>();
    for (const StoredMaskKind kind : allStoredMaskKinds) {
        const std::string_view name = MaskPresentation::symbolName(kind);
        SCOPED_TRACE(std::string(name));
        const QImage image = renderSymbol(name, QSizeF(24, 24), Qt::white);
        ASSERT_FALSE(image.isNull());
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) drawn += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        EXPECT_GT(drawn, 20); // a shape, not an empty canvas
    }
}

TEST(Symbols, RenderTintsTheShapeAndLeavesTheRestClear) {
    test::qtApplication<QApplication>();
    const QColor amber(245, 166, 35);
    const QImage image = renderSymbol("exclamationmark.triangle.fill", QSizeF(24, 24), amber, 2.0);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(48, 48));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    // Inside the triangle, away from the exclamation mark: the tint, opaque.
    const QColor inside = image.pixelColor(14, 36);
    EXPECT_EQ(inside.red(), amber.red());
    EXPECT_EQ(inside.alpha(), 255);
    // A corner lies outside the triangle.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

// An icon's picture is drawn once per size, tint and density, and found again by an icon
// of the same symbol made anew (a bar refreshing its buttons): a button repainted under
// every preview frame does not read and draw the SVG each time. The picture is the
// symbol as drawn directly.
TEST(Symbols, AnIconsPictureIsDrawnOncePerSizeAndTint) {
    test::qtApplication<QApplication>();
    const QColor white(255, 255, 255, 230);
    const QSize size(18, 18);
    const QPixmap first = symbolIcon("crop", white).pixmap(size, 1.0);
    const QPixmap again = symbolIcon("crop", white).pixmap(size, 1.0);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(again.cacheKey(), first.cacheKey());
    EXPECT_EQ(first.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              renderSymbol("crop", QSizeF(size), white).convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // Another tint, mode, size or symbol is a picture of its own.
    struct Other {
        const char* what;
        QPixmap picture;
    };
    const std::vector<Other> others{
        {"tint", symbolIcon("crop", QColor(255, 0, 0)).pixmap(size, 1.0)},
        {"disabled", symbolIcon("crop", white).pixmap(size, 1.0, QIcon::Disabled)},
        {"size", symbolIcon("crop", white).pixmap(QSize(24, 24), 1.0)},
        {"symbol", symbolIcon("rotate.left", white).pixmap(size, 1.0)},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.what);
        ASSERT_FALSE(other.picture.isNull());
        EXPECT_NE(other.picture.cacheKey(), first.cacheKey());
        EXPECT_NE(other.picture.toImage(), first.toImage());
    }
}

TEST(Symbols, UnknownNamesGiveNothing) {
    test::qtApplication<QApplication>();
    EXPECT_TRUE(symbolPath("no.such.symbol").isEmpty());
    EXPECT_TRUE(renderSymbol("no.such.symbol", QSizeF(16, 16), Qt::white).isNull());
    EXPECT_TRUE(symbolIcon("no.such.symbol", Qt::white).isNull());
    const QIcon icon = symbolIcon("chevron.left", Qt::white);
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(QSize(16, 16)).isNull());
}

} // namespace
} // namespace vesk
