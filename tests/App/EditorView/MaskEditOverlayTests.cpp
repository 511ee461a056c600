// The mask edit overlay on a real canvas over a headless editor: handles dragged with
// the mouse, the live geometry and its coalesced commits, brush painting and the loupe.

#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>

#include "App/Canvas/MaskEditOverlay.h"
#include "App/Canvas/PreviewCanvas.h"
#include "App/EditorView/EditorCanvasHost.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

using Handle = MaskEditOverlay::Handle;

// Each test gets a real PreviewCanvas in a 640x480 window over the headless editor, and `commits`
// counts every recipeChanged the editor emits.
class MaskOverlayTest : public EditorFixture {
protected:
    // The order matters: the Qt application must exist before any widget. The fixture's editor
    // must exist before a folder can be opened. The model, the host and the canvas each take a
    // reference to the one built before them.
    void SetUp() override {
        qtApplication<QApplication>();
        EditorFixture::SetUp();
        openFolder(makeFolder("shoot", 1));
        canvasModel = std::make_unique<CanvasModel>(*editor);
        canvasHost = std::make_unique<EditorCanvasHost>(*canvasModel);
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        canvas = new PreviewCanvas(*canvasHost, editor->preview().renderOutput(),
                                   std::make_unique<PreviewHistogramModel>(main), window.get());
        // With the insets cleared, the image rect follows only the canvas geometry set next, so
        // pane positions in these tests depend on nothing else.
        canvas->setOverlayInsets({});
        canvas->setGeometry(0, 0, 640, 480);
        window->show();
        // Every recipe change counts as a commit, including the ones `select` makes; `select`
        // resets the count so that each test counts only its own.
        QObject::connect(editor.get(), &EditorState::recipeChanged, [this] { ++commits; });
    }
    // The window goes first because it is the canvas's Qt parent and deletes it; the canvas must
    // be gone before the host and model it refers to are released.
    void TearDown() override {
        window.reset();
        canvasHost.reset();
        canvasModel.reset();
    }

    // Adds a local with this primary mask and selects it.
    void select(MaskSpec spec) {
        // The local is created as a radial kind and its mask is then replaced, so any MaskSpec
        // kind can be selected the same way.
        LocalAdjustment local = editor->maskLifecycleService().newLocal(StoredMaskKind::radial);
        local.mask = std::move(spec);
        ASSERT_TRUE(editor->maskLifecycleService().addMask(local));
        // Settling lets the add's own commits land before the counter is cleared, so a later count
        // of zero means the test itself committed nothing.
        settle();
        commits = 0;
    }
    // This is valid only while a mask is selected; with no selection the host returns null, as the
    // first test checks.
    MaskEditOverlay& overlay() { return *static_cast<MaskEditOverlay*>(canvasHost->maskEditOverlay()); }
    // The drawn handle, laid out for the canvas as it is now.
    QPointF handle(Handle h) {
        canvas->frame(); // the canvas lays its layers out on press and paint
        // Handle positions depend on the image rect, which zoom and crop change, so the overlay is
        // re-laid out before the handles are read.
        overlay().setImageRect(canvas->frame().imageRect);
        // The first handle of the requested kind wins; if it is missing, the test records a
        // failure and falls back to the origin so it can go on.
        for (const auto& v : overlay().handles())
            if (v.handle == h) return {v.at.x, v.at.y};
        ADD_FAILURE() << "no handle " << int(h);
        return {};
    }
    // This maps a full-image normalized point into pane coordinates under the current layout;
    // tests use it to aim drags at photo positions.
    QPointF paneOf(NormPoint p) {
        overlay().setImageRect(canvas->frame().imageRect);
        PointF c = overlay().toPane(p);
        return {c.x, c.y};
    }
    RectF imageRect() { return canvas->frame().imageRect; }
    // The stub photo is tiny: give the loupe room to zoom as a real photo would.
    void allowZoom() { editor->loupe().updateLoupeMetrics(2, 4); }

    // A press or release reports the left button as the one that changed, while a move reports
    // none. The held set is left for press and move and empty after release, as a real mouse
    // reports it. sendEvent delivers each event at once.
    void send(QEvent::Type type, QPointF at) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas, &e);
    }
    void press(QPointF at) { send(QEvent::MouseButtonPress, at); }
    void moveTo(QPointF at) { send(QEvent::MouseMove, at); }
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at); }
    // One move at the midpoint comes before the target, so the overlay sees motion after the
    // press. Settling after the release runs the queued commit before the test checks it.
    void drag(QPointF from, QPointF to) {
        press(from);
        moveTo((from + to) / 2);
        moveTo(to);
        release(to);
        settle();
    }
    // This is the order Qt gives for a real double click: the double-click event stands in for the
    // second press, and each click ends with a release.
    void doubleClick(QPointF at) {
        press(at);
        release(at);
        send(QEvent::MouseButtonDblClick, at);
        release(at);
        settle();
    }

    // This reads the committed selected mask, not the overlay's live geometry. If the mask is
    // missing or of another kind, the test records a failure and gets a default T back.
    template <class T> T stored() {
        auto spec = editor->maskLifecycleService().selectedMask();
        EXPECT_TRUE(spec && spec->get<T>());
        return spec && spec->get<T>() ? *spec->get<T>() : T{};
    }

    std::unique_ptr<CanvasModel> canvasModel;
    std::unique_ptr<EditorCanvasHost> canvasHost;
    std::unique_ptr<QWidget> window;
    // The window owns the canvas, so this pointer is not deleted here.
    PreviewCanvas* canvas = nullptr;
    int commits = 0;
};

TEST_F(MaskOverlayTest, TheCanvasShowsTheOverlayOnlyWhileAMaskIsSelected) {
    ASSERT_TRUE(editor->preview().renderOutput().preview());
    EXPECT_EQ(canvasHost->maskEditOverlay(), nullptr);
    select(RadialMask{});
    EXPECT_NE(canvasHost->maskEditOverlay(), nullptr);
    // A radial mask draws three handles.
    EXPECT_EQ(overlay().handles().size(), 3u);
}

// By default the mask is centred, with radii 0.2 by 0.15 and no rotation.
RadialMask radial(NormPoint c = {0.5, 0.5}, double rx = 0.2, double ry = 0.15, double rotation = 0) {
    RadialMask m;
    m.center = c;
    m.radiusX = rx;
    m.radiusY = ry;
    m.rotationDegrees = rotation;
    return m;
}

LinearMask linear(NormPoint a, NormPoint b) {
    LinearMask m;
    m.start = a;
    m.end = b;
    return m;
}

// Each target lies past one edge or a corner of the image. The stored centre is the pointer's
// position clamped to 0..1 on each axis: 80 points left at mid-height gives (0, 0.5). Each drag
// starts where the last one left the centre, because `handle` reads it again.
TEST_F(MaskOverlayTest, TheRadialCentreDraggedBeyondTheEdgePinsToIt) {
    select(radial());
    const RectF r = imageRect();
    struct Case {
        QPointF to;
        double x, y;
    } cases[] = {
        {{r.x - 80, r.y + r.height / 2}, 0, 0.5},
        {{r.x + r.width + 80, r.y + r.height / 2}, 1, 0.5},
        {{r.x + r.width / 2, r.y - 60}, 0.5, 0},
        {{r.x + r.width + 90, r.y + r.height + 90}, 1, 1},
    };
    for (const Case& c : cases) {
        drag(handle(Handle::radialCenter), c.to);
        const RadialMask m = stored<RadialMask>();
        EXPECT_NEAR(m.center.x, c.x, 1e-9) << c.to.x() << "," << c.to.y();
        EXPECT_NEAR(m.center.y, c.y, 1e-9) << c.to.x() << "," << c.to.y();
        // Moving the centre must not touch the radius.
        EXPECT_DOUBLE_EQ(m.radiusX, 0.2);
        EXPECT_EQ(m.center.decodeLossCount, 0);
    }
}

TEST_F(MaskOverlayTest, ResizeOntoTheCentreLeavesHalfAPercentOfTheCrop) {
    // The crop starts at (0.1, 0.2) and is 0.6 wide and 0.5 high.
    editor->setCropRect(NormRect(0.1, 0.2, 0.6, 0.5));
    select(radial({0.4, 0.45}, 0.1, 0.1, 25));
    // Dropping the resize corner onto the centre leaves the smallest radius: half a percent of the
    // crop's size, in full-image units. That gives 0.005 × 0.6 = 0.003 across and 0.005 × 0.5 =
    // 0.0025 down.
    drag(handle(Handle::radialResize), paneOf(NormPoint(0.4, 0.45)));
    const RadialMask m = stored<RadialMask>();
    EXPECT_NEAR(m.radiusX, 0.005 * 0.6, 1e-12);
    EXPECT_NEAR(m.radiusY, 0.005 * 0.5, 1e-12);
    EXPECT_NEAR(m.center.x, 0.4, 1e-12);
    // Dragged back out, the corner lands under the pointer again.
    const QPointF target = paneOf(NormPoint(0.5, 0.55));
    drag(handle(Handle::radialResize), target);
    const QPointF now = handle(Handle::radialResize);
    EXPECT_NEAR(now.x(), target.x(), 1e-6);
    EXPECT_NEAR(now.y(), target.y(), 1e-6);
}

// The angle is read clockwise from straight up around the pane centre, whatever the distance: up
// is 0, right is 90, left is -90 and straight down reads -180. The starting angle of 30 plays no
// part.
TEST_F(MaskOverlayTest, TheRotationHandleReadsTheAngleAroundTheCentre) {
    select(radial({0.5, 0.5}, 0.2, 0.15, 30));
    const QPointF c = paneOf(NormPoint(0.5, 0.5));
    struct Case {
        QPointF to;
        double degrees;
    } cases[] = {{c + QPointF(0, -90), 0}, {c + QPointF(120, 0), 90}, {c + QPointF(0, 70), -180},
                 {c + QPointF(-50, 0), -90}};
    for (const Case& k : cases) {
        drag(handle(Handle::radialRotation), k.to);
        EXPECT_NEAR(stored<RadialMask>().rotationDegrees, k.degrees, 1e-9);
    }
    // The handle sits 26 points beyond the top of the ellipse.
    drag(handle(Handle::radialRotation), c + QPointF(0, -90));
    const QPointF top = paneOf(NormPoint(0.5, 0.35));
    EXPECT_NEAR(handle(Handle::radialRotation).y(), top.y() - 26, 1e-6);
    EXPECT_NEAR(handle(Handle::radialRotation).x(), top.x(), 1e-6);
}

TEST_F(MaskOverlayTest, TheLinearMidpointStopsAtTheEdgeWhileItsEndsMayLeave) {
    // The axis runs from (0.3, 0.2) to (0.5, 0.6), so its midpoint is (0.4, 0.4) and its
    // half-extent is 0.1 across and 0.2 down.
    select(linear({0.3, 0.2}, {0.5, 0.6}));
    const RectF r = imageRect();
    // The midpoint clamps to (0, 0.5), and both ends shift with it: start (-0.1, 0.3), end (0.1,
    // 0.7).
    drag(handle(Handle::linearMove), QPointF(r.x - 100, r.y + r.height * 0.5));
    LinearMask m = stored<LinearMask>();
    EXPECT_NEAR(m.midpoint().x, 0, 1e-12);
    EXPECT_NEAR(m.midpoint().y, 0.5, 1e-9);
    EXPECT_NEAR(m.start.x, -0.1, 1e-12); // the axis keeps its length and direction
    EXPECT_NEAR(m.end.x, 0.1, 1e-12);
    EXPECT_NEAR(m.end.y - m.start.y, 0.4, 1e-12);

    // An end dragged off the photo is pinned to it. Above the top edge, start becomes (0.5, 0),
    // and past the bottom-right corner, end becomes (1, 1).
    drag(handle(Handle::linearStart), QPointF(r.x + r.width * 0.5, r.y - 50));
    m = stored<LinearMask>();
    EXPECT_NEAR(m.start.x, 0.5, 1e-9);
    EXPECT_EQ(m.start.y, 0);
    drag(handle(Handle::linearEnd), QPointF(r.x + r.width + 40, r.y + r.height + 40));
    m = stored<LinearMask>();
    EXPECT_EQ(m.end.x, 1);
    EXPECT_EQ(m.end.y, 1);
}

// The focus moves to the pointer, and the pin drag keeps the mask's other fields (feather,
// inverted) as they were.
TEST_F(MaskOverlayTest, PinsMoveTheirFocusAndOtherKindsShowNothing) {
    SubjectMask subject;
    subject.focusPoint = NormPoint(0.3, 0.3);
    subject.feather = 0.4;
    select(subject);
    drag(handle(Handle::focusPin), paneOf(NormPoint(0.6, 0.7)));
    auto s = stored<SubjectMask>();
    EXPECT_NEAR(s.focusPoint->x, 0.6, 1e-9);
    EXPECT_NEAR(s.focusPoint->y, 0.7, 1e-9);
    EXPECT_DOUBLE_EQ(s.feather, 0.4);
    EXPECT_EQ(overlay().handles()[0].label, "Move subject focus");

    PersonMask person;
    person.focus = NormPoint(0.5, 0.5);
    person.inverted = true;
    select(person);
    EXPECT_EQ(overlay().handles()[0].label, "Move person focus");
    // A pane point far up and left clamps the focus to (0, 0).
    drag(handle(Handle::focusPin), QPointF(-500, -500));
    auto p = stored<PersonMask>();
    EXPECT_EQ(p.focus->x, 0);
    EXPECT_EQ(p.focus->y, 0);
    EXPECT_TRUE(p.inverted);

    // Nothing to drag: the press falls through to the layers below.
    const QPointF middle = paneOf(NormPoint(0.5, 0.5));
    // Default person and subject masks have no focus set and so show no pin, unlike the ones
    // above. No drag over any of these kinds may change the selection or commit.
    for (MaskSpec spec : {MaskSpec(PersonMask{}), MaskSpec(SubjectMask{}), MaskSpec(FaceMask{}),
                          MaskSpec(LuminanceRangeMask{}), MaskSpec(ColorRangeMask{})}) {
        select(spec);
        EXPECT_TRUE(overlay().handles().empty());
        EXPECT_FALSE(overlay().hitTest(middle));
        const auto before = editor->maskLifecycleService().selectedMask();
        drag(middle, middle + QPointF(30, 30));
        EXPECT_EQ(editor->maskLifecycleService().selectedMask(), before);
        EXPECT_EQ(commits, 0);
    }
}

// Each handle that has a label appears to assistive technology as one Grip child of the canvas,
// placed over the drawn handle. A radial mask offers only its rotation grip, and a linear mask
// offers none.
TEST_F(MaskOverlayTest, AssistiveTechnologySeesTheLabelledHandles) {
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->childCount(), 0);
    struct Case {
        MaskSpec spec;
        std::optional<std::string> label;
        Handle handle;
    } cases[] = {
        {radial(), "Rotate radial mask", Handle::radialRotation},
        {[] {
             PersonMask m;
             m.focus = NormPoint(0.3, 0.6);
             return MaskSpec(m);
         }(),
         "Move person focus", Handle::focusPin},
        {[] {
             SubjectMask m;
             m.focusPoint = NormPoint(0.7, 0.2);
             return MaskSpec(m);
         }(),
         "Move subject focus", Handle::focusPin},
        {linear({0.2, 0.2}, {0.6, 0.6}), std::nullopt, Handle::linearMove},
    };
    for (const Case& c : cases) {
        select(c.spec);
        if (!c.label) {
            EXPECT_EQ(pane->childCount(), 0);
            continue;
        }
        ASSERT_EQ(pane->childCount(), 1);
        QAccessibleInterface* grip = pane->child(0);
        ASSERT_TRUE(grip && grip->isValid());
        EXPECT_EQ(grip->role(), QAccessible::Grip);
        EXPECT_EQ(grip->text(QAccessible::Name).toStdString(), *c.label);
        // The grip's rect is in global coordinates, so the handle centre is mapped to global
        // before it is tested.
        const QPoint centre = canvas->mapToGlobal(handle(c.handle)).toPoint();
        EXPECT_TRUE(grip->rect().contains(centre));
        EXPECT_EQ(pane->childAt(centre.x(), centre.y()), grip);
        EXPECT_EQ(pane->indexOfChild(grip), 0);
    }
    // Not interactive: nothing to operate.
    select(radial());
    overlay().setInteractive(false);
    EXPECT_EQ(pane->childCount(), 0);
    overlay().setInteractive(true);
    // No mask selected: no overlay, no grips; the old interface reads as gone.
    QAccessibleInterface* old = pane->child(0);
    editor->maskEditService().setSelectedMaskID(std::nullopt);
    EXPECT_EQ(pane->childCount(), 0);
    EXPECT_FALSE(old->isValid());
}

// No stroke starts until the pointer is six points from the press. In the first gesture the
// pointer moves about 4.24 and then 5.9 points, so nothing is painted and nothing is committed.
TEST_F(MaskOverlayTest, ABrushStrokeStartsOnlyAfterSixPoints) {
    select(BrushMask{});
    const QPointF from = paneOf(NormPoint(0.5, 0.5));
    press(from);
    moveTo(from + QPointF(3, 3));
    moveTo(from + QPointF(5.9, 0));
    release(from + QPointF(5.9, 0));
    settle();
    EXPECT_TRUE(stored<BrushMask>().strokes.empty());
    EXPECT_EQ(commits, 0);

    press(from);
    moveTo(from + QPointF(4, 0));
    // The second gesture starts the stroke here, so the stroke holds this point and the clamped
    // far point: two in all.
    moveTo(from + QPointF(6, 0)); // the first point: where the pointer is at six points
    EXPECT_TRUE(overlay().brushing());
    moveTo(from + QPointF(-9000, 40)); // far outside: clamped onto the photo
    release(from + QPointF(-9000, 40));
    settle();
    EXPECT_FALSE(overlay().brushing());
    const BrushMask b = stored<BrushMask>();
    ASSERT_EQ(b.strokes.size(), 1u);
    const BrushStroke& stroke = b.strokes[0];
    // These are the radius and hardness a new stroke takes when nothing else is set.
    EXPECT_DOUBLE_EQ(stroke.radius, 0.06);
    EXPECT_DOUBLE_EQ(stroke.hardness, 0.7);
    ASSERT_EQ(stroke.points.size(), 2u);
    // toFull maps a pane point to full-image coordinates, the same units the stroke stores.
    const NormPoint first = overlay().toFull({from.x() + 6, from.y()});
    EXPECT_NEAR(stroke.points[0].x, first.x, 1e-9);
    EXPECT_NEAR(stroke.points[0].y, first.y, 1e-9);
    EXPECT_EQ(stroke.points[1].x, 0);
}

// A double click on a brush mask zooms the loupe about the clicked photo point (0.25, 0.75), and a
// second double click returns to fit. The clicks never travel six points, so they paint nothing.
TEST_F(MaskOverlayTest, ADoubleClickOnTheBrushSheetZoomsInThenBackToFit) {
    select(BrushMask{});
    allowZoom();
    const RectF r = imageRect();
    const QPointF at(r.x + r.width * 0.25, r.y + r.height * 0.75);
    doubleClick(at);
    EXPECT_GT(editor->loupe().zoomScale(), 1);
    // Zoomed in about the clicked point of the photo.
    EXPECT_NEAR(editor->loupe().zoomCenter().x, 0.25, 0.2);
    EXPECT_GT(editor->loupe().zoomCenter().y, 0.5);
    doubleClick(paneOf(NormPoint(0.5, 0.5)));
    EXPECT_DOUBLE_EQ(editor->loupe().zoomScale(), 1);
    EXPECT_TRUE(stored<BrushMask>().strokes.empty());
}

TEST_F(MaskOverlayTest, WhenNotInteractiveADragPansInstead) {
    select(radial());
    allowZoom();
    // The loupe must be zoomed first, otherwise there is nothing to pan.
    editor->cycleLoupe(PointF{0.5, 0.5});
    settle();
    ASSERT_GT(editor->loupe().zoomScale(), 1);
    overlay().setInteractive(false);
    const QPointF centre = handle(Handle::radialCenter);
    EXPECT_FALSE(overlay().hitTest(centre));
    const PointF before = editor->loupe().zoomCenter();
    // With the overlay not interactive, the press misses the handles, so the drag pans the zoom
    // centre instead of moving the mask.
    drag(centre, centre + QPointF(80, 40));
    EXPECT_NE(editor->loupe().zoomCenter(), before);
    EXPECT_EQ(stored<RadialMask>().center, NormPoint(0.5, 0.5));
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(overlay().handles().size(), 3u); // still drawn
    overlay().setInteractive(true);
}

// There are 1000 moves of (0.05, 0.02), ending 50 points right and 20 down. While they arrive, the
// overlay draws the live centre and commits nothing. Running the ready tasks folds them into one
// commit. The release commits at once, before any settling, so there are exactly two commits and
// no more than two renders.
TEST_F(MaskOverlayTest, AThousandMovesInOneTurnMakeOneCommitAndTheEndAnother) {
    select(radial({0.5, 0.5}));
    const int rendersBefore = int(renders());
    const QPointF from = handle(Handle::radialCenter);
    press(from);
    for (int i = 1; i <= 1000; ++i) moveTo(from + QPointF(i * 0.05, i * 0.02));
    // The overlay draws the live geometry before anything is committed.
    EXPECT_EQ(commits, 0);
    const QPointF live = handle(Handle::radialCenter);
    EXPECT_NEAR(live.x(), from.x() + 50, 1e-6);
    EXPECT_EQ(stored<RadialMask>().center, NormPoint(0.5, 0.5));
    main.runReady();
    EXPECT_EQ(commits, 1);
    moveTo(from + QPointF(60, 20));
    release(from + QPointF(60, 20));
    EXPECT_EQ(commits, 2);
    settle();
    EXPECT_EQ(commits, 2);
    EXPECT_NEAR(handle(Handle::radialCenter).x(), from.x() + 60, 1e-6);
    EXPECT_LE(int(renders()) - rendersBefore, 2);
    // After the release, the overlay shows the committed mask and no live geometry is left.
    EXPECT_FALSE(editor->maskEditService().selectedMaskForOverlay() != editor->maskLifecycleService().selectedMask());
}

TEST_F(MaskOverlayTest, AReleaseOutsideOrALostGrabStillCommitsTheLastPosition) {
    select(radial({0.5, 0.5}));
    const RectF r = imageRect();
    // Released far outside the canvas.
    const QPointF from = handle(Handle::radialCenter);
    press(from);
    // The pointer is 300 points left of the photo at 30% height, so the centre becomes (0, 0.3).
    // The far release point is not used; the last move is what gets committed.
    moveTo(QPointF(r.x - 300, r.y + r.height * 0.3)); // off the photo: pinned to its edge
    release(QPointF(5000, -5000));
    settle();
    EXPECT_EQ(stored<RadialMask>().center.x, 0);
    EXPECT_NEAR(stored<RadialMask>().center.y, 0.3, 1e-9);

    // The layer goes away mid-drag (a slider grabs the canvas): the drag ends there.
    const QPointF again = handle(Handle::radialCenter);
    press(again);
    const QPointF last = paneOf(NormPoint(0.25, 0.75));
    moveTo(last);
    // Once the slider starts adjusting, the drag ends at (0.25, 0.75); the moves and the release
    // that follow change nothing.
    editor->setIsAdjustingSlider(true);
    EXPECT_EQ(editor->maskEditService().selectedMaskForOverlay(),
              editor->maskLifecycleService().selectedMask()); // no live geometry left
    moveTo(last + QPointF(100, 0));
    release(last + QPointF(100, 0));
    settle();
    EXPECT_NEAR(stored<RadialMask>().center.x, 0.25, 1e-9);
    EXPECT_NEAR(stored<RadialMask>().center.y, 0.75, 1e-9);
    editor->setIsAdjustingSlider(false);

    // The window goes away mid-drag.
    press(handle(Handle::radialCenter));
    moveTo(paneOf(NormPoint(0.6, 0.4)));
    // Hiding the window mid-drag still commits the last move, x = 0.6, once the events settle.
    window->hide();
    settle();
    EXPECT_EQ(editor->maskEditService().selectedMaskForOverlay(), editor->maskLifecycleService().selectedMask());
    EXPECT_NEAR(stored<RadialMask>().center.x, 0.6, 1e-9);
}

TEST_F(MaskOverlayTest, AChangeOfMaskDuringABrushDragStartsANewStrokeOnTheNextDrag) {
    select(BrushMask{});
    // The ID is kept before the second mask is added, because adding it changes the selection.
    const std::string first = *editor->toolState().selectedMaskID();
    const QPointF from = paneOf(NormPoint(0.5, 0.5));
    press(from);
    // Ten points is past the six-point threshold, so the first mask's stroke starts here with one
    // point.
    moveTo(from + QPointF(10, 0));
    ASSERT_TRUE(overlay().brushing());
    // Another brush mask is selected while the button is still down.
    LocalAdjustment other = editor->maskLifecycleService().newLocal(StoredMaskKind::brush);
    ASSERT_TRUE(editor->maskLifecycleService().addMask(other));
    // The selection has changed while the button is down, so this move ends the stroke instead of
    // painting on either mask.
    moveTo(from + QPointF(20, 0));
    EXPECT_FALSE(overlay().brushing());
    release(from + QPointF(20, 0));
    settle();
    // Nothing more reached the first mask, nothing from that drag the second.
    auto strokesOf = [&](const std::string& id) {
        for (const LocalAdjustment& l : editor->session().recipe().locals)
            if (l.id == id) return l.mask.get<BrushMask>()->strokes;
        return SharedVector<BrushStroke>{};
    };
    ASSERT_EQ(strokesOf(first).size(), 1u);
    EXPECT_EQ(strokesOf(first)[0].points.size(), 1u);
    EXPECT_TRUE(stored<BrushMask>().strokes.empty());
    // The next drag paints a fresh stroke on the new mask.
    press(from);
    // Twelve points starts a new stroke on the new mask and eighteen adds a second point, so the
    // stroke holds two points.
    moveTo(from + QPointF(0, 12));
    moveTo(from + QPointF(0, 18));
    release(from + QPointF(0, 18));
    settle();
    ASSERT_EQ(stored<BrushMask>().strokes.size(), 1u);
    EXPECT_EQ(stored<BrushMask>().strokes[0].points.size(), 2u);
}

} // namespace
} // namespace vesk::test
