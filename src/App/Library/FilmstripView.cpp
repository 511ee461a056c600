/*
 * Paints the filmstrip: one fixed-height row per visible library image, with a rounded plate, the
 * thumbnail or a loading arc, a failure overlay, a rating or label badge, a selection outline and
 * a middle-elided file name. Rows are placed by arithmetic from the scroll value, so visibleRange,
 * rowRect and rowAt find rows without item views. Each paint passes the on-screen paths, plus one
 * row on each side, to the loader. Library list signals reload the rows, while other changes only
 * repaint. Clicks and the context menu route back to the library, the clipboard or the reveal
 * callback.
 */
#include "App/Library/FilmstripView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Library/ChromePanel.h"
#include "Editor/Models/LibraryModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

FilmstripSelectionPresentation resolveFilmstripSelection(bool isActive, bool isSelected) {
    using P = FilmstripSelectionPresentation;
    // Being active and being batch-selected are independent, so the four cues cover every
    // combination of the two flags.
    if (isActive) return isSelected ? P::activePreviewAndSelectedForBatchExport : P::activePreview;
    return isSelected ? P::selectedForBatchExport : P::idle;
}

namespace {

struct LabelStyle {
    const char* key;
    const char* symbol;
    QColor colour;
    const char* spoken;
};

const std::vector<LabelStyle>& labelStyles() {
    // The table is built once. Keys are lower-case because styleFor compares them against the
    // lower-cased label.
    static const std::vector<LabelStyle> styles = {
        {"red", "\u25CF", QColor(255, 59, 48), "Red"},        {"yellow", "\u25C6", QColor(255, 204, 0), "Yellow"},
        {"green", "\u25B2", QColor(52, 199, 89), "Green"},    {"blue", "\u25A0", QColor(0, 122, 255), "Blue"},
        {"purple", "\u2B22", QColor(175, 82, 222), "Purple"},
    };
    return styles;
}

const LabelStyle* styleFor(const std::string& label) {
    // Lower-casing lets "Red" and "RED" match the "red" entry; an unknown label gives nullptr.
    const QString lower = QString::fromStdString(label).toLower();
    for (const auto& s : labelStyles())
        if (lower == s.key) return &s;
    return nullptr;
}

std::string spokenLabel(const std::string& label) {
    // A known colour is spoken by its translated name, and any other label is spoken as written.
    if (auto* s = styleFor(label)) return L10n::tr(s->spoken, "Cull color label");
    return label;
}

std::string tr(const char* text, const char* comment) { return L10n::tr(text, comment); }

} // namespace

std::optional<FilmstripBadge> filmstripBadge(int rating, const std::optional<std::string>& label) {
    // The checks run in order: a reject (-1) first, then stars, then the label. For example,
    // rating 3 gives the star glyph three times in yellow. Rating 0 with "Green" gives that
    // style's symbol and colour. Rating 0 with an unknown non-empty label gives a white fallback
    // symbol. Rating 0 with no label, or an empty one, gives no badge. Ratings below -1 fall
    // through to the label check.
    if (rating == -1) return FilmstripBadge{QString::fromUtf8("\u2715"), QColor(255, 59, 48)};
    if (rating >= 1) return FilmstripBadge{QString::fromUtf8("\u2605").repeated(rating), QColor(255, 204, 0)};
    if (label && !label->empty()) {
        if (auto* s = styleFor(*label)) return FilmstripBadge{QString::fromUtf8(s->symbol), s->colour};
        return FilmstripBadge{QString::fromUtf8("\u25C7"), Qt::white};
    }
    return std::nullopt;
}

std::string filmstripAccessibilityValue(const std::string& fileName, bool isActive, bool isSelected, bool decodeFailed,
                                        ThumbnailLoader::State load, int rating,
                                        const std::optional<std::string>& label) {
    // Parts are collected in a fixed order and joined with ", ". For example, an active,
    // unselected row rated 2 reads "Active preview, Not selected for batch export, 2-star rating".
    std::vector<std::string> parts;
    const char* state = "Filmstrip accessibility state";
    if (isActive) parts.push_back(tr("Active preview", state));
    parts.push_back(isSelected ? tr("Selected for batch export", state) : tr("Not selected for batch export", state));
    if (decodeFailed) parts.push_back(L10n::trf("Couldn't decode %@", {fileName}, "Initial RAW decode failure status"));
    if (load == ThumbnailLoader::State::loading) {
        parts.push_back(tr("Thumbnail loading", state));
    } else if (load == ThumbnailLoader::State::failed && !decodeFailed) {
        parts.push_back(L10n::trf("Couldn't decode %@", {fileName}, "Filmstrip thumbnail decode failure"));
    }
    // A rating of 1 uses its own singular string. A rating of 0, or a negative rating other than
    // -1, adds nothing.
    if (rating == 1) {
        parts.push_back(tr("1-star rating", "Imported cull metadata"));
    } else if (rating >= 2) {
        parts.push_back(L10n::trf("%lld-star rating", {static_cast<long long>(rating)}, "Imported cull metadata"));
    } else if (rating == -1) {
        parts.push_back(tr("Rejected", "Imported cull metadata"));
    }
    if (label && !label->empty())
        parts.push_back(L10n::trf("%@ color label", {spokenLabel(*label)}, "Imported cull metadata"));
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
    return joined;
}

FilmstripView::FilmstripView(LibraryModel& library, std::unique_ptr<ThumbnailLoader> loader,
                             std::function<void(const fs::path&)> reveal, QWidget* parent)
    : QAbstractScrollArea(parent), library_(library), loader_(std::move(loader)), reveal_(std::move(reveal)) {
    setFrameShape(QFrame::NoFrame);
    // Rows fill the width, so only the vertical bar ever appears. A single step of half a row
    // makes each wheel notch scroll part of a row.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    verticalScrollBar()->setSingleStep(rowHeight / 2);
    // A thin, quiet scroll bar that suits the dark rail.
    verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 24px; margin: "
        "0 1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    setAccessibleName(QString::fromStdString(L10n::tr("Filmstrip", "Compact editor toolbar")));

    // Selection, metadata, decode-failure and accessibility changes alter only how rows look, so
    // they repaint. Changes to the image list or the folder rebuild rows_.
    auto repaint = [this] { viewport()->update(); };
    connect(&library_, &LibraryModel::visibleImagesChanged, this, &FilmstripView::reloadRows);
    connect(&library_, &LibraryModel::imagesChanged, this, &FilmstripView::reloadRows);
    connect(&library_, &LibraryModel::folderChanged, this, &FilmstripView::reloadRows);
    connect(&library_, &LibraryModel::selectionChanged, this, repaint);
    connect(&library_, &LibraryModel::metadataChanged, this, repaint);
    connect(&library_, &LibraryModel::decodeFailedURLsChanged, this, repaint);
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, repaint);
    connect(loader_.get(), &ThumbnailLoader::thumbnailReady, this, [this](const QString& path) {
        const fs::path url = path.toStdString();
        // Only on-screen rows are checked, and the search stops at the first match. A thumbnail
        // that arrives for a row off screen repaints nothing now; it is drawn when paint reaches
        // that row, because paint reads the loader each time.
        const auto [first, last] = visibleRange();
        for (int i = first; i < last; ++i) {
            if (rows_[std::size_t(i)] == url) {
                viewport()->update(rowRect(i));
                return;
            }
        }
    });
    reloadRows();
}

FilmstripView::~FilmstripView() = default;

void FilmstripView::reloadRows() {
    // A new folder clears the loader and returns to the top. The same folder keeps the scroll
    // position and the loaded thumbnails, and only the row list is replaced.
    if (library_.folder() != folder_) {
        // Another folder: nothing of the last one is kept.
        folder_ = library_.folder();
        loader_->clear();
        verticalScrollBar()->setValue(0);
    }
    rows_ = library_.visibleImages();
    updateScrollRange();
    viewport()->update();
}

void FilmstripView::updateScrollRange() {
    const int n = int(rows_.size());
    // For example, n = 3 gives topPadding + 3·rowHeight + 2·spacing + bottomPadding, with spacing
    // only between rows; no rows gives 0.
    const int content = n == 0 ? 0 : topPadding + n * rowHeight + (n - 1) * spacing + bottomPadding;
    verticalScrollBar()->setPageStep(viewport()->height());
    // The max keeps the range at 0 when all rows fit in the viewport.
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void FilmstripView::resizeEvent(QResizeEvent* event) {
    // The page step and the range depend on the viewport height, so both are recomputed after
    // every resize.
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    const qreal dpr = devicePixelRatioF();
    // The loader is given the image area in device pixels: the viewport width less both side
    // paddings, by imageHeight, each multiplied by the pixel ratio.
    loader_->setDisplaySize(QSize(int((viewport()->width() - 2 * sidePadding) * dpr), int(imageHeight * dpr)));
}

// The scroll deltas are ignored, because rowRect places every row from the current scroll value
// when painting, so a full repaint is enough.
void FilmstripView::scrollContentsBy(int, int) { viewport()->update(); }

QRect FilmstripView::rowRect(int row) const {
    // For example, row 2 at scroll value 0 starts at topPadding + 2·(rowHeight + spacing).
    const int y = topPadding + row * (rowHeight + spacing) - verticalScrollBar()->value();
    return QRect(sidePadding, y, viewport()->width() - 2 * sidePadding, rowHeight);
}

// The range is half-open, [first, last). The +1 takes in a row that is only partly shown at the
// bottom, and both ends are clamped to 0..n, so an empty list gives {0, 0}.
std::pair<int, int> FilmstripView::visibleRange() const {
    const int n = int(rows_.size());
    const int top = verticalScrollBar()->value() - topPadding;
    const int first = std::clamp(top / (rowHeight + spacing), 0, n);
    const int last = std::clamp((top + viewport()->height()) / (rowHeight + spacing) + 1, 0, n);
    return {first, last};
}

std::optional<int> FilmstripView::rowAt(QPoint p) const {
    const auto [first, last] = visibleRange();
    // A point in the spacing or the padding matches no row and gives nullopt.
    for (int i = first; i < last; ++i)
        if (rowRect(i).contains(p)) return i;
    return std::nullopt;
}

void FilmstripView::requestVisible() {
    const auto [first, last] = visibleRange();
    // One row beyond each edge, so a short scroll finds them ready.
    const int from = std::max(0, first - 1);
    const int to = std::min(int(rows_.size()), last + 1);
    // The wanted set covers the visible rows plus one on each side, and it is handed to the loader
    // before each of those paths is requested.
    std::set<fs::path> wanted(rows_.begin() + from, rows_.begin() + to);
    loader_->setWanted(wanted);
    for (int i = from; i < to; ++i) loader_->request(rows_[std::size_t(i)]);
}

void FilmstripView::paintEvent(QPaintEvent*) {
    // Loads are requested on every paint, so scrolling, resizing and list changes all request rows
    // as they come into view.
    requestVisible();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool contrast = AccessibilitySettings::shared().increaseContrast();
    const auto selected = library_.selectedURL();
    const auto& multi = library_.multiSelection();
    const auto failures = library_.decodeFailedURLs();
    const auto [first, last] = visibleRange();
    QFont nameFont = font();
    nameFont.setPointSizeF(7.5);
    QFont badgeFont = font();
    badgeFont.setPointSizeF(7.5);
    badgeFont.setBold(true);

    for (int i = first; i < last; ++i) {
        const fs::path& url = rows_[std::size_t(i)];
        const QRect row = rowRect(i);
        const QRectF area(row.x(), row.y(), row.width(), imageHeight);
        QPainterPath shape;
        shape.addRoundedRect(area, Theme::Radius::thumbnail, Theme::Radius::thumbnail);
        drawPlate(p, area, shape);

        const bool active = selected && *selected == url;
        const bool batch = multi.contains(url);
        const bool decodeFailed = failures.contains(url);
        const auto load = loader_->state(url);
        const QImage thumb = loader_->image(url);
        // The thumbnail's size is taken in logical pixels. It is scaled down to fit only when it
        // exceeds the plate, never scaled up, then centred and clipped to the rounded shape.
        if (!thumb.isNull()) {
            const qreal dpr = devicePixelRatioF();
            QSizeF size = QSizeF(thumb.size()) / dpr;
            if (size.width() > area.width() || size.height() > area.height())
                size = size.scaled(area.size(), Qt::KeepAspectRatio);
            QRectF target(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
            p.save();
            p.setClipPath(shape);
            p.drawImage(target, thumb);
            p.restore();
        } else if (load == ThumbnailLoader::State::loading) {
            p.setPen(QPen(Theme::white(0.35), 2));
            p.drawArc(QRectF(area.center() - QPointF(7, 7), QSizeF(14, 14)), 90 * 16, 270 * 16);
        }
        // The dark overlay and the warning sign go over any thumbnail when either the library or
        // the loader reports a failure.
        if (decodeFailed || load == ThumbnailLoader::State::failed) {
            p.fillPath(shape, QColor(0, 0, 0, 148));
            const QImage warn =
                renderSymbol("exclamationmark.triangle.fill", QSizeF(20, 20), QColor(255, 149, 0), devicePixelRatioF());
            p.drawImage(QRectF(area.center() - QPointF(10, 10), QSizeF(20, 20)), warn);
        }
        const auto meta = library_.metadata(url);
        if (auto badge = filmstripBadge(int(meta.rating), meta.label)) {
            p.setFont(badgeFont);
            const QFontMetrics fm(badgeFont);
            QRectF b(area.x() + 3, area.y() + 3, fm.horizontalAdvance(badge->text) + 6, fm.height() + 2);
            QPainterPath pill;
            pill.addRoundedRect(b, Theme::Radius::badge, Theme::Radius::badge);
            p.fillPath(pill, QColor(0, 0, 0, 140));
            p.setPen(badge->colour);
            p.drawText(b, Qt::AlignCenter, badge->text);
        }
        const auto cue = resolveFilmstripSelection(active, batch);
        if (cue != FilmstripSelectionPresentation::idle) {
            // Both cues that include the active preview are drawn in full colour; batch selection
            // alone is faded. Increased contrast switches to white and a 3-pixel pen.
            const bool strong = cue != FilmstripSelectionPresentation::selectedForBatchExport;
            QColor colour = contrast ? QColor(255, 255, 255) : Theme::accent();
            if (!strong) colour.setAlphaF(contrast ? 0.85 : 0.65);
            const double width = contrast ? 3 : 2;
            p.setPen(QPen(colour, width));
            p.setBrush(Qt::NoBrush);
            // The rectangle is inset by half the pen width so the whole stroke stays inside the
            // plate.
            const double inset = width / 2;
            p.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), Theme::Radius::thumbnail,
                              Theme::Radius::thumbnail);
        }
        p.setFont(nameFont);
        // Names of active or batch-selected rows are brighter so they match the outline cue.
        p.setPen(active || batch ? Theme::white(0.9) : Theme::white(contrast ? 0.82 : 0.48));
        const QRect nameRect(row.x(), row.y() + imageHeight + 3, row.width(), nameHeight);
        p.drawText(nameRect, Qt::AlignCenter, elidedName(url, nameFont, row.width()));
    }
    // Names of rows scrolled away are dropped.
    namesBefore_ = std::exchange(names_, {});
}

// One picture serves every row. All plates share a width and imageHeight, so the picture is
// rebuilt only when the size or the pixel ratio changes, and each rebuild counts in plateBuilds_.
void FilmstripView::drawPlate(QPainter& p, const QRectF& area, const QPainterPath& shape) {
    const QColor ground = Theme::white(0.05);
    const qreal dpr = devicePixelRatioF();
    // Off the device pixel grid a copy would be resampled: drawn there as it always was.
    if (!onDevicePixelGrid(*viewport(), area.topLeft())) {
        p.fillPath(shape, ground);
        return;
    }
    // The size is rounded up to whole device pixels so the picture covers the plate's last partial
    // pixel.
    const QSize size(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr)));
    if (plate_.size() != size || plate_.devicePixelRatio() != dpr) {
        plate_ = QPixmap(size);
        plate_.setDevicePixelRatio(dpr);
        plate_.fill(Qt::transparent);
        QPainter painter(&plate_);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shape is moved to the picture's origin, because the picture is drawn back at
        // area.topLeft().
        painter.fillPath(shape.translated(-area.topLeft()), ground);
        ++plateBuilds_;
    }
    p.drawPixmap(area.topLeft(), plate_);
}

const QString& FilmstripView::elidedName(const fs::path& url, const QFont& font, int width) {
    // A name is cached by path, width and font. The current list is searched first, then the
    // previous one.
    for (std::vector<ElidedName>* names : {&names_, &namesBefore_})
        for (ElidedName& n : *names)
            if (n.url == url && n.width == width && n.font == font) {
                if (names == &names_) return n.text;
                // A hit in the previous list is moved into the current one. Clearing the old
                // entry's path keeps it from matching again.
                names_.push_back(std::move(n));
                n.url.clear(); // taken
                return names_.back().text;
            }
    // On a miss, the name is elided in the middle so both the start and the extension stay
    // visible, and the miss counts in namesElided_.
    const QString text =
        QFontMetrics(font).elidedText(QString::fromStdString(url.filename().string()), Qt::ElideMiddle, width);
    names_.push_back({url, font, width, text});
    ++namesElided_;
    return names_.back().text;
}

void FilmstripView::activate(int row, Qt::KeyboardModifiers modifiers) {
    // A row out of range does nothing. Ctrl toggles the image through commandClick, Shift goes
    // through shiftClick, and a plain click selects it.
    if (row < 0 || row >= int(rows_.size())) return;
    const fs::path url = rows_[std::size_t(row)];
    if (modifiers & Qt::ControlModifier) {
        library_.commandClick(url);
    } else if (modifiers & Qt::ShiftModifier) {
        library_.shiftClick(url);
    } else {
        // By its index in the full list, not the visible one.
        const auto& images = library_.images();
        auto it = std::find(images.begin(), images.end(), url);
        // A path missing from the full list selects nothing.
        if (it != images.end()) library_.select(std::int64_t(it - images.begin()));
    }
}

void FilmstripView::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base class. The modifiers are read from QApplication, not from the
    // event.
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    if (auto row = rowAt(event->position().toPoint())) activate(*row, QApplication::keyboardModifiers());
}

void FilmstripView::contextMenuEvent(QContextMenuEvent* event) {
    auto row = rowAt(event->pos());
    // The menu appears only over a row. Each action captures the path by value, so it does not
    // depend on rows_ changing later.
    if (!row) return;
    const fs::path url = rows_[std::size_t(*row)];
    const char* c = "Filmstrip context menu";
    QMenu menu(this);
    menu.addAction(QString::fromStdString(L10n::tr("Copy File Name", c)),
                   [url] { QApplication::clipboard()->setText(QString::fromStdString(url.filename().string())); });
    menu.addAction(QString::fromStdString(L10n::tr("Copy Full Path", c)),
                   [url] { QApplication::clipboard()->setText(QString::fromStdString(url.string())); });
    menu.addSeparator();
    menu.addAction(QString::fromStdString(L10n::tr("Show in File Manager", c)), [this, url] {
        // Reveal does nothing when the view was given no callback.
        if (reveal_) reveal_(url);
    });
    menu.exec(event->globalPos());
}

} // namespace vesk
