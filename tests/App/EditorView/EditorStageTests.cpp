// The editor stage inside the window's root view, driven as a user would through its
// own menus.

#include <initializer_list>

#include <QApplication>
#include <QHash>
#include <QScrollArea>
#include <QScrollBar>
#include <QMouseEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include "App/EditorView/EditorChromeBar.h"
#include "App/EditorView/EditorStageViews.h"
#include "App/EditorView/EditorStateShellHost.h"
#include "App/EditorView/EditorView.h"
#include "App/Inspector/AdjustmentsPanel.h"
#include "App/Library/ChromePanel.h"
#include "App/Presets/PresetStrengthSection.h"
#include "App/QuickFinish/QuickFinishPanel.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Editor/Viewport/CropHandleGeometry.h"
#include "App/Shell/StudioRootView.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

class EditorStageTest : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        host = std::make_unique<EditorStateShellHost>(main, makeServices());
        root = std::make_unique<StudioRootView>(*host, editorStageViews(*host, {}));
        root->resize(1280, 800);
        root->show();
    }
    void TearDown() override {
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.reset();
    }

    EditorView* editorView() const { return qobject_cast<EditorView*>(root->editorView()); }

    // Opens the chrome bar's overflow menu the way a click on its button does.
    QMenu* openOverflowMenu() {
        QToolButton* button = editorView()->chromeBar().overflowButton();
        QMenu* menu = button->menu();
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        return menu;
    }

    static QAction* actionTitled(QMenu& menu, const QString& title) {
        for (QAction* a : menu.actions())
            if (a->text() == title) return a;
        return nullptr;
    }

    std::unique_ptr<EditorStateShellHost> host;
    std::unique_ptr<StudioRootView> root;
};

// The rail holds both inspectors and shows the one of the editor's surface; switching
// keeps both alive and changes nothing in the recipe. The detailed panel hosts the
// preset strength row in its place.
TEST_F(EditorStageTest, TheRailSwitchesBetweenTheSimpleAndDetailedInspectors) {
    const auto folder = makeFolder("shoot", 2);
    host->open(folder);
    settle();
    EditorView* view = editorView();
    ASSERT_TRUE(view);
    EditorState& editor = host->editorState();
    QPointer<QWidget> simple = view->quickFinishContent();
    QPointer<QWidget> detailed = view->inspectorContent();
    ASSERT_TRUE(qobject_cast<QuickFinishPanel*>(simple.data()));
    ASSERT_TRUE(qobject_cast<AdjustmentsPanel*>(detailed.data()));
    auto* adjustments = qobject_cast<AdjustmentsPanel*>(detailed.data());
    EXPECT_TRUE(adjustments->slotContainer(InspectorSlot::presetStrength)->findChild<PresetStrengthSection*>());

    ASSERT_EQ(editor.quickFinishService().editorSurface(), EditorSurface::quickFinish);
    EXPECT_EQ(view->shownInspectorContent(), simple.data());
    EXPECT_FALSE(simple->isHidden());
    EXPECT_TRUE(detailed->isHidden());

    const EditRecipe before = editor.session().recipe();
    editor.quickFinishService().setEditorSurface(EditorSurface::detailed);
    EXPECT_EQ(view->shownInspectorContent(), detailed.data());
    EXPECT_TRUE(simple->isHidden());
    EXPECT_FALSE(detailed->isHidden());
    editor.quickFinishService().setEditorSurface(EditorSurface::quickFinish);
    EXPECT_FALSE(simple->isHidden());
    EXPECT_TRUE(detailed->isHidden());
    EXPECT_TRUE(simple && detailed);
    EXPECT_EQ(editor.session().recipe(), before);
}

// The rail can be used once the selected photo is developed; the simple inspector
// already while it develops. A photo that could not be decoded leaves both disabled.
TEST_F(EditorStageTest, TheRailIsDisabledForAPhotoThatCouldNotBeDecoded) {
    const auto folder = makeFolder("shoot", 3);
    engine->undecodable.insert(photo(folder, 2));
    host->open(folder);
    settle();
    EditorView* view = editorView();
    ASSERT_TRUE(view);
    EditorState& editor = host->editorState();
    struct Row {
        const char* name;
        int photo;
        bool developed;
        bool simpleEnabled;
        bool detailedEnabled;
    };
    const Row rows[] = {
        {"developed", 1, true, true, true},
        {"could not be decoded", 2, true, false, false},
        {"still developing", 3, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        editor.select(photo(folder, row.photo));
        if (row.developed) settle();
        ASSERT_EQ(editor.preview().decodeFailedURLs().count(photo(folder, row.photo)), row.photo == 2 ? 1u : 0u);
        for (EditorSurface surface : {EditorSurface::quickFinish, EditorSurface::detailed}) {
            editor.quickFinishService().setEditorSurface(surface);
            EXPECT_EQ(view->inspectorRail()->isEnabled(),
                      surface == EditorSurface::quickFinish ? row.simpleEnabled : row.detailedEnabled);
        }
        editor.quickFinishService().setEditorSurface(EditorSurface::quickFinish);
    }
}

// "Folder" closes the folder from inside the menu that the editor view owns: the menu
// finishes handling its own click before the view (and the menu with it) goes away.
TEST_F(EditorStageTest, FolderFromTheOverflowMenuLeavesTheEditorSafely) {
    const auto folder = makeFolder("shoot", 2);
    host->open(folder);
    settle();
    ASSERT_EQ(root->stage(), StudioRootStage::editor);
    QPointer<EditorView> view = editorView();
    ASSERT_TRUE(view);

    QPointer<QMenu> menu = openOverflowMenu();
    QAction* folderAction = actionTitled(*menu, QStringLiteral("Folder"));
    ASSERT_NE(folderAction, nullptr);
    ASSERT_TRUE(folderAction->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(folderAction).center());

    EXPECT_EQ(root->stage(), StudioRootStage::openScreen);
    EXPECT_FALSE(host->hasFolder());
    EXPECT_TRUE(menu) << "the menu was deleted while it handled its own action";
    EXPECT_TRUE(view && view->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view);
    EXPECT_FALSE(menu);

    // Reopening the folder makes a fresh editor view whose menu works again.
    host->open(folder);
    settle();
    ASSERT_EQ(root->stage(), StudioRootStage::editor);
    ASSERT_NE(editorView(), nullptr);
    EXPECT_EQ(root->editorViewsMade(), 2);
    QMenu* again = openOverflowMenu();
    EXPECT_NE(actionTitled(*again, QStringLiteral("Folder")), nullptr);
    again->close();
}

// Mouse input where a user would point: to whichever widget of the view lies there.
void dragInView(QWidget* view, QPoint from, QPoint to) {
    QWidget* target = view->childAt(from);
    ASSERT_NE(target, nullptr);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local = target->mapFrom(view, at);
        QMouseEvent e(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// While cropping, the photo is fitted between the rails and below the chrome bar, so
// that every grip lies on the canvas itself and can be dragged; with the rails hidden
// it takes the room back.
TEST_F(EditorStageTest, EveryCropHandleCanBeDraggedBesideTheRails) {
    host->open(makeFolder("shoot", 1));
    advance(1);
    EditorView* view = editorView();
    ASSERT_NE(view, nullptr);
    EditorState& editor = host->editorState();
    ASSERT_TRUE(editor.preview().renderOutput().preview());
    editor.session().updateRecipe([](EditRecipe& r) { r.crop.rect = {0.1, 0.1, 0.8, 0.8}; });
    editor.toolState().setCropping(true);
    PreviewCanvas& canvas = view->canvas();

    using H = CropHandleGeometry::Handle;
    for (H handle : CropHandleGeometry::allHandles) {
        SCOPED_TRACE(static_cast<int>(handle));
        const PointF grip = canvas.cropOverlay().gripCenter(handle);
        const QPoint centre = canvas.mapTo(view, QPointF(grip.x, grip.y)).toPoint();
        const int half = int(CropEditOverlay::gripHitSide / 2);
        for (QPoint corner : {QPoint(-half, -half), QPoint(half, -half), QPoint(-half, half), QPoint(half, half)})
            EXPECT_EQ(view->childAt(centre + corner), &canvas) << "the grip's hit area is covered";
        const NormRect before = editor.session().recipe().crop.rect;
        // Outwards by 20 points for the edges and corners alike.
        const NormPoint unit = canvas.cropOverlay().displayedUnit(handle);
        const QPoint out(unit.x < 0.25 ? -20 : unit.x > 0.75 ? 20 : 0, unit.y < 0.25 ? -20 : unit.y > 0.75 ? 20 : 0);
        dragInView(view, centre, centre + out);
        EXPECT_NE(editor.session().recipe().crop.rect, before) << "the drag did not reach the grip";
        editor.session().updateRecipe([](EditRecipe& r) { r.crop.rect = {0.1, 0.1, 0.8, 0.8}; });
    }

    const RectF between = canvas.frame().fitted;
    view->setChromeVisibility({false, false});
    EXPECT_GT(canvas.frame().fitted.width, between.width);
    editor.toolState().setCropping(false);
    const RectF fitted = canvas.frame().fitted;
    EXPECT_TRUE(fitted.x == CanvasGeometry::pad || fitted.y == CanvasGeometry::pad)
        << "outside crop mode the photo fills the canvas";
}

// A status posted while a tool shows its hint pill goes above the hint, not over it,
// and a long one is cut to the room between the rails.
TEST_F(EditorStageTest, TheStatusPillClearsTheToolHintAndTheRails) {
    host->open(makeFolder("shoot", 1));
    advance(1);
    EditorView* view = editorView();
    ASSERT_NE(view, nullptr);
    EditorState& editor = host->editorState();
    editor.statusLine().postStatus(std::string(400, 'x'), std::nullopt);
    ASSERT_TRUE(view->isStatusPillShown());
    const auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        const QRect pill = view->statusPillGeometry();
        const EdgeInsets rails = Theme::Rail::overlayInsets(view->chromeVisibility().showsFilmstrip,
                                                            view->chromeVisibility().showsInspector);
        EXPECT_GE(pill.left(), rails.leading);
        EXPECT_LE(pill.right() + 1, view->width() - rails.trailing);
        EXPECT_GT(pill.width(), 100);
        if (editor.toolState().previewClickModeActive())
            EXPECT_LE(pill.bottom() + 1, view->height() - EditorView::hintPillRoom);
        else // 8 above the mask studio at the bottom of the column
            EXPECT_EQ(pill.bottom() + 1, (view->maskStudio() ? view->maskStudio()->geometry().top() : view->height()) - 8);
    };
    check("no tool");
    editor.toolState().setCropping(true);
    check("cropping");
    view->setChromeVisibility({false, true});
    check("filmstrip hidden");
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// The overflow menu is filled anew each time it opens; its old submenus go with it.
// The collapsed mask pill is opened by its chevron and its add-mask items only: masks
// that arrive otherwise, or another photo with more masks, leave it collapsed.
TEST_F(EditorStageTest, MasksFromElsewhereLeaveTheCollapsedPillCollapsed) {
    const auto folder = makeFolder("shoot", 2);
    host->open(folder);
    settle();
    EditorState& editor = host->editorState();
    ASSERT_TRUE(editorView()->maskStudio());
    ASSERT_TRUE(editor.maskStripCollapsed());

    editor.select(photo(folder, 2));
    settle();
    editor.session().updateRecipe([](EditRecipe& r) {
        r.locals.push_back(LocalAdjustment::newRadial(NormPoint(0.3, 0.5), 0.2, 0.2));
        r.locals.push_back(LocalAdjustment::newRadial(NormPoint(0.7, 0.5), 0.2, 0.2));
    });
    settle();
    EXPECT_TRUE(editor.maskStripCollapsed());

    editor.setMaskStripCollapsed(true); // as the user left it, whatever happened above
    editor.select(photo(folder, 1));
    settle();
    editor.select(photo(folder, 2));
    settle();
    ASSERT_EQ(editor.session().recipe().locals.size(), 2u);
    EXPECT_TRUE(editor.maskStripCollapsed());
}

TEST_F(EditorStageTest, ReopeningTheOverflowMenuKeepsNoOldSubmenus) {
    host->open(makeFolder("shoot", 1));
    settle();
    QMenu* menu = editorView()->chromeBar().overflowButton()->menu();
    int after = -1;
    for (int i = 0; i < 3; ++i) {
        emit menu->aboutToShow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int submenus = int(menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size());
        if (i > 0) {
            EXPECT_EQ(submenus, after);
        }
        after = submenus;
    }
    EXPECT_EQ(after, 3); // editing mode, settings, presets
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    int paints(const QObject* widget) const { return counts_.value(widget); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++counts_[watched];
        return false;
    }

private:
    QHash<const QObject*, int> counts_;
};

// The repaint a new preview frame asks for (the canvas and the backdrop under it) leaves
// out what the rail covers with opaque pixels: the inspector's scroll area with its
// column and scroll bar. Painted again under every frame of a drag, its scroll bar took a
// quarter of the interface thread.
TEST_F(EditorStageTest, ANewFramesRepaintLeavesTheInspectorsScrollAreaAlone) {
    host->open(makeFolder("shoot", 1));
    settle();
    EditorView* view = editorView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    for (QWidget* content : {view->quickFinishContent(), view->inspectorContent()}) {
        const bool simple = content == view->quickFinishContent();
        SCOPED_TRACE(simple ? "simple" : "detailed");
        host->editorState().quickFinishService().setEditorSurface(simple ? EditorSurface::quickFinish
                                                                         : EditorSurface::detailed);
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        ASSERT_EQ(view->shownInspectorContent(), content);
        auto* scroll = content->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        ASSERT_TRUE(scroll->verticalScrollBar()->isVisible()); // the column is taller than the rail
        PaintCounter counter;
        for (QObject* watched :
             std::initializer_list<QObject*>{&view->canvas(), &view->backdrop(), scroll, scroll->verticalScrollBar()})
            watched->installEventFilter(&counter);
        view->canvas().update();
        view->backdrop().update();
        QApplication::processEvents();
        EXPECT_GE(counter.paints(&view->canvas()), 1);
        EXPECT_GE(counter.paints(&view->backdrop()), 1);
        EXPECT_EQ(counter.paints(scroll), 0);
        EXPECT_EQ(counter.paints(scroll->verticalScrollBar()), 0);
    }
}

// The bar sits centred at its size hint: when its content grows (a longer position
// readout) the stage places it again, whatever signal changed it.
TEST_F(EditorStageTest, TheChromeBarIsPlacedAgainWhenItsContentGrows) {
    host->open(makeFolder("shoot", 1));
    settle();
    EditorView* view = editorView();
    ASSERT_TRUE(view);
    EditorChromeBar& bar = view->chromeBar();
    QCoreApplication::sendPostedEvents();
    const int before = bar.width();
    ASSERT_EQ(before, bar.sizeHint().width());
    QLabel* readout = nullptr;
    for (QLabel* label : bar.findChildren<QLabel*>())
        if (label->accessibleName() == "Photo position") readout = label;
    ASSERT_NE(readout, nullptr);
    readout->setText("10000 / 10000");
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(bar.sizeHint().width(), before);
    EXPECT_EQ(bar.width(), bar.sizeHint().width());
    EXPECT_LE(std::abs(bar.geometry().center().x() - view->rect().center().x()), 1);
}

// Centred on the window where it clears the rails; in a narrow window it moves clear of
// the rail it would cover, and only a window too narrow for the room between the rails
// has it cover both alike.
TEST_F(EditorStageTest, TheChromeBarStaysClearOfTheRails) {
    const QSize bar(262, 36);
    const auto x = [&](int width, bool filmstrip, bool inspector) {
        return EditorView::chromeBarRect(bar, QSize(width, 700), {filmstrip, inspector}).x();
    };
    struct Case {
        const char* name;
        int width;
        bool filmstrip, inspector;
        int expected;
    };
    const Case cases[] = {
        {"wide: centred on the window", 1500, true, true, (1500 - 262) / 2},
        {"narrow: clear of the inspector", 800, true, true, 800 - 316 - 262},
        {"narrow, inspector hidden: centred", 800, true, false, (800 - 262) / 2},
        {"narrow, filmstrip only: clear of it", 600, true, false, 184},
        {"narrow, inspector only: clear of it", 650, false, true, 650 - 316 - 262},
        {"narrower than the room: centred between the rails", 700, true, true, 184 + (700 - 184 - 316 - 262) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x(c.width, c.filmstrip, c.inspector), c.expected);
    }
    EXPECT_EQ(EditorView::chromeBarRect(bar, QSize(800, 700), {true, true}), QRect(800 - 316 - 262, 6, 262, 36));

    host->open(makeFolder("shoot", 1));
    settle();
    EditorView* view = editorView();
    ASSERT_TRUE(view);
    view->resize(800, 560);
    QCoreApplication::sendPostedEvents();
    const EdgeInsets rails = Theme::Rail::overlayInsets(true, true);
    const QRect placed = view->chromeBar().geometry();
    EXPECT_GE(placed.left(), rails.leading);
    EXPECT_LE(placed.right() + 1, view->width() - rails.trailing);
}

} // namespace
} // namespace vesk::test
