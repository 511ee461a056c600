// The filmstrip, its thumbnails and the open screen over a headless editor.

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScopeGuard>
#include <QPainterPath>
#include <QToolButton>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Library/ChromePanel.h"
#include "App/Library/FilmstripView.h"
#include "App/Library/OpenScreen.h"
#include "App/Library/ThumbnailLoader.h"
#include "Editor/Models/EditorModels.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

class ThumbnailLoaderTest : public ::testing::Test {
protected:
    ThumbnailLoaderTest() { qtApplication<QApplication>(); }

    void run() {
        queue->runAll();
        main.runReady();
        queue->runAll();
        main.runReady();
    }

    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>("test.thumbs");
    std::vector<fs::path> decoded;
};

TEST_F(ThumbnailLoaderTest, DecodesWantedPhotosInTheBackgroundAndKeepsABoundedCache) {
    ThumbnailLoader loader(
        main, queue,
        [this](const fs::path& url) {
            decoded.push_back(url);
            if (url.filename() == "bad.jpg") return QImage();
            QImage image(22, 14, QImage::Format_RGBA8888);
            image.fill(Qt::red);
            return image;
        },
        2);
    std::vector<QString> ready;
    QObject::connect(&loader, &ThumbnailLoader::thumbnailReady, [&](const QString& p) { ready.push_back(p); });
    loader.setWanted({"/a.jpg", "/b.jpg", "/bad.jpg", "/c.jpg"});
    for (auto p : {"/a.jpg", "/b.jpg", "/bad.jpg"}) loader.request(p);
    loader.request("/a.jpg");     // asked twice, decoded once
    EXPECT_TRUE(decoded.empty()); // nothing on the calling thread
    EXPECT_EQ(loader.state("/a.jpg"), ThumbnailLoader::State::loading);
    run();
    EXPECT_EQ(decoded, (std::vector<fs::path>{"/a.jpg", "/b.jpg", "/bad.jpg"}));
    EXPECT_EQ(loader.state("/a.jpg"), ThumbnailLoader::State::loaded);
    EXPECT_EQ(loader.state("/bad.jpg"), ThumbnailLoader::State::failed);
    EXPECT_EQ(ready.size(), 3u);
    // Capacity two: a third picture pushes out the least recently used.
    (void)loader.image("/a.jpg");
    loader.request("/c.jpg");
    run();
    EXPECT_EQ(loader.cachedCount(), 2u);
    EXPECT_FALSE(loader.image("/a.jpg").isNull());
    EXPECT_TRUE(loader.image("/b.jpg").isNull());
    EXPECT_EQ(loader.state("/b.jpg"), ThumbnailLoader::State::loading);
}

TEST_F(ThumbnailLoaderTest, PhotosScrolledAwayAreSkippedAndAskedAgainLater) {
    ThumbnailLoader loader(main, queue, [this](const fs::path& url) {
        decoded.push_back(url);
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(Qt::blue);
        return image;
    });
    loader.setWanted({"/1.jpg"});
    loader.request("/1.jpg");
    loader.request("/2.jpg");
    loader.setWanted({"/2.jpg"}); // scrolled on before the queue got to them
    run();
    EXPECT_EQ(decoded, std::vector<fs::path>{"/2.jpg"});
    EXPECT_EQ(loader.state("/1.jpg"), ThumbnailLoader::State::loading);
    loader.setWanted({"/1.jpg"});
    loader.request("/1.jpg");
    run();
    EXPECT_EQ(loader.state("/1.jpg"), ThumbnailLoader::State::loaded);

    // A result made for a folder that was left is dropped.
    loader.setWanted({"/3.jpg"});
    loader.request("/3.jpg");
    queue->runAll();
    loader.clear();
    main.runReady();
    EXPECT_EQ(loader.cachedCount(), 0u);
}

// A ground of many colours under a rail, so that a surface's blend shows in every pixel.
class ColourfulGround : public QWidget {
public:
    using QWidget::QWidget;
    static void paintGround(QPainter& p, const QRect& r) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, QColor(250, 30, 10));
        g.setColorAt(0.5, QColor(20, 220, 60));
        g.setColorAt(1, QColor(30, 40, 250));
        p.fillRect(r, g);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintGround(p, rect());
    }
};

// The rail's surface over what is under it, drawn straight: what the panel must look like.
QImage railDrawnStraight(QSize ground, const QRect& rail, bool increaseContrast) {
    QImage image(ground, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    ColourfulGround::paintGround(p, image.rect());
    p.translate(rail.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    paintChromeSurface(p, QRectF(QPointF(0, 0), QSizeF(rail.size())), ChromeSurfaceShape::roundedRect,
                       chromeSurfaceLook(increaseContrast, false));
    return image;
}

// The rail's surface is drawn once into a picture that each repaint copies (the rails
// repaint under every preview frame of a drag), pixel for pixel what drawing it straight
// gives; a new size or look draws it again.
TEST(ChromePanelSurface, IsDrawnOncePerSizeAndLookAndLooksAsDrawnStraight) {
    qtApplication<QApplication>();
    AccessibilitySettings& accessibility = AccessibilitySettings::shared();
    accessibility.attach(Preferences::inMemory());
    ColourfulGround ground;
    ground.resize(240, 200);
    auto* panel = new ChromePanel(ChromeSurfaceShape::roundedRect, &ground);
    panel->setGeometry(20, 10, 120, 170);
    const auto shot = [&] {
        return ground.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };

    EXPECT_EQ(shot(), railDrawnStraight(ground.size(), panel->geometry(), false));
    EXPECT_EQ(panel->surfaceBuilds(), 1);
    EXPECT_EQ(shot(), railDrawnStraight(ground.size(), panel->geometry(), false));
    EXPECT_EQ(panel->surfaceBuilds(), 1);

    panel->setGeometry(30, 20, 150, 120);
    EXPECT_EQ(shot(), railDrawnStraight(ground.size(), panel->geometry(), false));
    EXPECT_EQ(panel->surfaceBuilds(), 2);

    ASSERT_TRUE(accessibility.setIncreaseContrast(true));
    // The setting is shared by the whole program: back off whatever the checks find.
    const auto contrastOff = qScopeGuard([&] { accessibility.setIncreaseContrast(false); });
    EXPECT_EQ(shot(), railDrawnStraight(ground.size(), panel->geometry(), true));
    EXPECT_EQ(panel->surfaceBuilds(), 3);
}

// A chrome tool button copies a picture of its look while the look is the icon alone,
// pixel for pixel what a tool button set up the same way paints over the same ground;
// checked (a background under the icon) it paints as that button does.
TEST(ChromeToolButtonLook, TheIconAloneIsCopiedFromAPictureAndLooksAsDrawnStraight) {
    qtApplication<QApplication>();
    const auto setUp = [](QToolButton& b, ColourfulGround& ground) {
        ground.resize(120, 60);
        b.setAutoRaise(true);
        b.setCheckable(true);
        b.setIcon(symbolIcon("sidebar.left", chromeToneColor(ChromeTone::icon, false)));
        b.setIconSize(QSize(16, 16));
        b.setStyleSheet("QToolButton { border: none; padding: 3px; border-radius: 6px; background: transparent; }"
                        "QToolButton:checked { background: rgba(255,255,255,40); }");
        b.setGeometry(37, 21, 26, 24);
    };
    ColourfulGround ground, straightGround;
    auto* button = new ChromeToolButton(&ground);
    auto* straight = new QToolButton(&straightGround);
    setUp(*button, ground);
    setUp(*straight, straightGround);
    const auto shot = [](QWidget& w) {
        return w.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };

    EXPECT_EQ(shot(ground), shot(straightGround));
    EXPECT_EQ(button->lookBuilds(), 1);
    EXPECT_EQ(shot(ground), shot(straightGround));
    EXPECT_EQ(button->lookBuilds(), 1);

    button->setChecked(true);
    straight->setChecked(true);
    EXPECT_EQ(shot(ground), shot(straightGround));
    EXPECT_EQ(button->lookBuilds(), 1);

    button->setChecked(false);
    straight->setChecked(false);
    button->setIcon(symbolIcon("sidebar.right", chromeToneColor(ChromeTone::icon, false)));
    straight->setIcon(symbolIcon("sidebar.right", chromeToneColor(ChromeTone::icon, false)));
    EXPECT_EQ(shot(ground), shot(straightGround));
    EXPECT_EQ(button->lookBuilds(), 2);

    // The same symbol set anew (as a bar does on every change) is the same look.
    button->setIcon(symbolIcon("sidebar.right", chromeToneColor(ChromeTone::icon, false)));
    EXPECT_EQ(shot(ground), shot(straightGround));
    EXPECT_EQ(button->lookBuilds(), 2);
}

TEST(FilmstripBadges, RatingsAndLabels) {
    EXPECT_EQ(filmstripBadge(5, std::string("Red"))->text, QString::fromUtf8("★★★★★"));
    EXPECT_EQ(filmstripBadge(0, std::string("RED"))->text, QString::fromUtf8("●"));
    EXPECT_EQ(filmstripBadge(0, std::string("orange"))->text, QString::fromUtf8("◇"));
    EXPECT_EQ(filmstripBadge(-1, std::string("green"))->text, QString::fromUtf8("✕"));
    EXPECT_FALSE(filmstripBadge(0, std::nullopt));
    EXPECT_FALSE(filmstripBadge(-3, std::nullopt));
    using P = FilmstripSelectionPresentation;
    EXPECT_EQ(resolveFilmstripSelection(true, true), P::activePreviewAndSelectedForBatchExport);
    EXPECT_EQ(resolveFilmstripSelection(false, true), P::selectedForBatchExport);
    EXPECT_EQ(resolveFilmstripSelection(false, false), P::idle);
    EXPECT_EQ(filmstripAccessibilityValue("a.jpg", true, false, false, ThumbnailLoader::State::loaded, 0,
                                          std::string("orange")),
              "Active preview, Not selected for batch export, orange color label");
    EXPECT_EQ(filmstripAccessibilityValue("a.jpg", false, true, false, ThumbnailLoader::State::failed, 2, std::nullopt),
              "Selected for batch export, Couldn't decode a.jpg, 2-star rating");
    EXPECT_EQ(
        filmstripAccessibilityValue("a.jpg", false, false, true, ThumbnailLoader::State::loading, -1, std::nullopt),
        "Not selected for batch export, Couldn't decode a.jpg, Thumbnail loading, Rejected");
}

class LibraryViewsTest : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        EditorFixture::SetUp();
    }
    std::shared_ptr<ManualSerialQueue> thumbs = std::make_shared<ManualSerialQueue>("test.thumbs");
};

TEST_F(LibraryViewsTest, FilmstripOrderAndSelectionFollowTheLibrary) {
    const auto folder = makeFolder("shoot", 3);
    dir.write("shoot/IMG_2.xmp", xmpWithRating(-1));
    openFolder(folder);
    // The filmstrip reads the window's library model, built over the fixture's editor.
    EditorModels models(*editor);
    FilmstripView strip(models.library(),
                        std::make_unique<ThumbnailLoader>(main, thumbs, [](const fs::path&) { return QImage(); }), {});
    strip.resize(168, 600);
    editor->setHideRejects(false);
    settle();
    EXPECT_EQ(strip.rows(), (std::vector<fs::path>{photo(folder, 1), photo(folder, 2), photo(folder, 3)}));
    editor->setHideRejects(true);
    settle();
    EXPECT_EQ(strip.rows(), (std::vector<fs::path>{photo(folder, 1), photo(folder, 3)}));
    // A plain click selects by the index in the full list.
    strip.activate(1, Qt::NoModifier);
    EXPECT_EQ(editor->sessionLibrary().selectionIndex(), 2);
    // Ctrl adds to the batch selection; Ctrl+Shift counts as Ctrl.
    strip.activate(0, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(editor->sessionLibrary().multiSelection().contains(photo(folder, 1)));
    EXPECT_EQ(editor->sessionLibrary().selectedURL(), photo(folder, 1));
    // Rows are laid out top to bottom, and hits find them.
    EXPECT_EQ(strip.rowAt(strip.rowRect(1).center()), 1);
    EXPECT_FALSE(strip.rowAt(QPoint(2, 2)));
    // Another folder: nothing of the last one remains.
    openFolder(makeFolder("next", 1));
    EXPECT_EQ(strip.rows().size(), 1u);
}

// The strip repaints under every preview frame of a drag with nothing of its own changed:
// the rows' plate is drawn once per size and each name elided once per width, again only
// when the strip's width changes.
TEST_F(LibraryViewsTest, AnUnchangedStripRepaintsWithoutDrawingItsPlateOrElidingItsNamesAgain) {
    openFolder(makeFolder("shoot", 3));
    EditorModels models(*editor);
    FilmstripView strip(models.library(),
                        std::make_unique<ThumbnailLoader>(main, thumbs, [](const fs::path&) { return QImage(); }), {});
    strip.resize(168, 600);
    settle();
    const auto shot = [&] { return strip.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    const QImage first = shot(); // laid out now
    // Thumbnails still loading: a row not selected shows its plate with a small progress
    // arc in the middle, pixel for pixel the plate drawn straight around the arc.
    const QRect area = strip.rowRect(1).translated(strip.viewport()->mapTo(&strip, QPoint()));
    QImage straight(strip.size(), QImage::Format_ARGB32_Premultiplied);
    straight.fill(Qt::transparent);
    {
        QPainter p(&straight);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(area.x(), area.y(), area.width(), FilmstripView::imageHeight),
                             Theme::Radius::thumbnail, Theme::Radius::thumbnail);
        p.fillPath(shape, Theme::white(0.05));
    }
    const auto plateLooksStraight = [&](const QImage& shot) {
        const QRect arc(area.x() + area.width() / 2 - 10, area.y() + FilmstripView::imageHeight / 2 - 10, 20, 20);
        int differing = 0;
        for (int y = area.top(); y < area.top() + FilmstripView::imageHeight; ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (!arc.contains(x, y) && shot.pixel(x, y) != straight.pixel(x, y)) ++differing;
        return differing;
    };
    for (int paint = 0; paint < 2; ++paint) {
        SCOPED_TRACE(paint);
        EXPECT_EQ(plateLooksStraight(paint == 0 ? first : shot()), 0);
        EXPECT_EQ(strip.plateBuilds(), 1);
        EXPECT_EQ(strip.namesElided(), 3);
    }

    strip.resize(120, 600);
    strip.grab();
    EXPECT_EQ(strip.plateBuilds(), 2);
    EXPECT_EQ(strip.namesElided(), 6);
}

TEST_F(LibraryViewsTest, OpenScreenListsRecentFoldersAndEmptyFolderGivesItsReason) {
    int chooses = 0;
    OpenScreen screen(std::make_unique<LibraryModel>(*editor), [&] { ++chooses; });
    EXPECT_EQ(screen.rowCount(), 0);
    openFolder(makeFolder("shoot", 1));
    settle();
    EXPECT_EQ(screen.rowCount(), 1);
    editor->statusLine().postStatus(std::string("Couldn't read folder: gone"), std::nullopt);
    EXPECT_EQ(screen.statusText(), "Couldn't read folder: gone");
    editor->recentFoldersStore().remove(editor->recentFoldersStore().items().front().id());
    EXPECT_EQ(screen.rowCount(), 0);

    EXPECT_EQ(emptyFolderReason(std::nullopt), "This folder has no supported images Zavon Photo can open.");
    EXPECT_EQ(emptyFolderReason(std::string("No supported image files found")), "No supported image files found");
    EmptyFolderView empty(std::make_unique<LibraryModel>(*editor), [&] { ++chooses; });
    EXPECT_EQ(empty.reasonText(), "Couldn't read folder: gone");
}

} // namespace
} // namespace vesk::test
