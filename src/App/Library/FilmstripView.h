#pragma once
// The filmstrip: one thumbnail per photo the session library shows, in its order, in
// a vertical strip that paints only the rows in view. A plain click edits the photo,
// Ctrl-click and Shift-click build the batch selection; each thumbnail shows the
// edited and batch cues, a warning when the photo cannot be decoded, the cull rating or
// colour label, and has a context menu (copy the name or path, show in the file
// manager). Thumbnails come from a ThumbnailLoader; the strip never scrolls by itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QAbstractScrollArea>
#include <QFont>
#include <QPixmap>
#include <QString>

#include "App/Library/ThumbnailLoader.h"

class QPainter;
class QPainterPath;

namespace vesk {

class LibraryModel;

enum class FilmstripSelectionPresentation {
    idle,
    activePreview,
    selectedForBatchExport,
    activePreviewAndSelectedForBatchExport
};

FilmstripSelectionPresentation resolveFilmstripSelection(bool isActive, bool isSelected);

// The rating or colour-label badge: its text and colour; nothing when there is none.
struct FilmstripBadge {
    QString text;
    QColor colour;
};
std::optional<FilmstripBadge> filmstripBadge(int rating, const std::optional<std::string>& label);

// The accessibility value of a thumbnail.
std::string filmstripAccessibilityValue(const std::string& fileName, bool isActive, bool isSelected, bool decodeFailed,
                                        ThumbnailLoader::State load, int rating,
                                        const std::optional<std::string>& label);

class FilmstripView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int imageHeight = 86;
    static constexpr int nameHeight = 14;
    static constexpr int spacing = 8;
    static constexpr int rowHeight = imageHeight + 3 + nameHeight;
    static constexpr int topPadding = 14;
    static constexpr int bottomPadding = 8;
    static constexpr int sidePadding = 8;

    // `reveal` shows a file in the file manager.
    FilmstripView(LibraryModel& library, std::unique_ptr<ThumbnailLoader> loader,
                  std::function<void(const std::filesystem::path&)> reveal, QWidget* parent = nullptr);
    ~FilmstripView() override;

    // The photos in strip order (the library's visible images).
    const std::vector<std::filesystem::path>& rows() const { return rows_; }
    // The row under a point of the viewport; nothing between or past the rows.
    std::optional<int> rowAt(QPoint viewportPoint) const;
    QRect rowRect(int row) const; // in viewport coordinates
    // Runs the click handler for a row with the given modifiers.
    void activate(int row, Qt::KeyboardModifiers modifiers);
    ThumbnailLoader& loader() { return *loader_; }
    // Plates drawn and names elided so far (a repaint of an unchanged strip does neither).
    int plateBuilds() const { return plateBuilds_; }
    int namesElided() const { return namesElided_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void reloadRows();
    void updateScrollRange();
    void requestVisible();
    std::pair<int, int> visibleRange() const;
    // The strip repaints whenever what is under it changes (every preview frame of a drag
    // shows through the rail), with nothing of its own changed: the row's plate (the same
    // antialiased rounded ground for every row) is drawn once per size and density and
    // copied where it lands on whole device pixels, and each name is elided once per width
    // and font.
    void drawPlate(QPainter& p, const QRectF& area, const QPainterPath& shape);
    const QString& elidedName(const std::filesystem::path& url, const QFont& font, int width);

    LibraryModel& library_;
    std::unique_ptr<ThumbnailLoader> loader_;
    std::function<void(const std::filesystem::path&)> reveal_;
    std::vector<std::filesystem::path> rows_;
    std::optional<std::filesystem::path> folder_;
    QPixmap plate_;
    struct ElidedName {
        std::filesystem::path url;
        QFont font;
        int width = 0;
        QString text;
    };
    std::vector<ElidedName> names_; // those of the rows painted last
    std::vector<ElidedName> namesBefore_;
    int plateBuilds_ = 0;
    int namesElided_ = 0;
};

} // namespace vesk
