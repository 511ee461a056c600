/*
 * Supplies the stage's placeholder views. placeholderStageViews fills each StudioStageViews slot
 * with a factory that builds its page under a given parent. The open, opening and empty-folder
 * pages share centred's layout. The editor page lists the library's visible images and rebuilds
 * the list whenever the visible images or the selection change.
 */
#include "App/Shell/StagePlaceholders.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Editor/Library/SessionLibrary.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Translates a key with its context comment and converts the result for Qt widgets.
QString ltr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

// Stretches above and below centre the content vertically: a heading, an optional detail, an
// optional indeterminate bar and an optional Open Folder button.
QWidget* centred(QWidget* parent, const QString& title, const QString& detail, std::function<void()> openFolder,
                 bool busy) {
    auto* w = new QWidget(parent);
    w->setObjectName("stagePlaceholder");
    // The object-name selector limits the dark background to this container, and
    // WA_StyledBackground makes a plain QWidget paint it; the QLabel rule turns every label inside
    // white.
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet("QWidget#stagePlaceholder { background: rgb(14, 13, 11); } QLabel { color: white; }");
    auto* layout = new QVBoxLayout(w);
    layout->addStretch(1);
    auto* heading = new QLabel(title, w);
    QFont font = heading->font();
    // The heading is 1.8 times the label's default point size, so a 10 pt default gives 18 pt.
    font.setPointSizeF(font.pointSizeF() * 1.8);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    if (!detail.isEmpty()) {
        auto* text = new QLabel(detail, w);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
    }
    if (busy) {
        auto* bar = new QProgressBar(w);
        // A range of 0 to 0 shows a busy indicator with no progress value.
        bar->setRange(0, 0);
        bar->setMaximumWidth(240);
        layout->addWidget(bar, 0, Qt::AlignHCenter);
    }
    if (openFolder) {
        auto* button = new QPushButton(ltr("Open Folder\u2026", "File menu"), w);
        // The page is the connection's context, so the connection ends with the page.
        QObject::connect(button, &QPushButton::clicked, w, [openFolder] { openFolder(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return w;
}

QWidget* editorPage(QWidget* parent, SessionLibrary* library) {
    auto* w = new QWidget(parent);
    w->setObjectName("stagePlaceholder");
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet("QWidget#stagePlaceholder { background: rgb(14, 13, 11); } QLabel { color: white; }"
                     " QListWidget { background: rgb(28, 26, 23); color: white; border: none; }");
    auto* layout = new QVBoxLayout(w);
    auto* heading = new QLabel(w);
    layout->addWidget(heading);
    auto* list = new QListWidget(w);
    layout->addWidget(list, 1);
    // Without a library the page shows only an empty heading and an empty list.
    if (library) {
        // Rebuilds the whole list each time: it clears it, adds the file names, then selects the
        // library's row only when that row falls inside the list.
        auto refresh = [heading, list, library] {
            list->clear();
            for (const auto& image : library->visibleImages())
                list->addItem(QString::fromStdString(image.filename().string()));
            if (auto index = library->selectionIndex(); index && *index < list->count())
                list->setCurrentRow(int(*index));
            const auto folder = library->folder();
            const auto count = static_cast<long long>(library->visibleImages().size());
            // The count picks the singular or the plural text, so a folder Trip with 3 visible
            // images gives "Trip — 3 photos". Without a folder the name part is empty.
            heading->setText(QString::fromStdString(L10n::trf(
                count == 1 ? "%@ — %lld photo" : "%@ — %lld photos",
                {folder ? folder->filename().string() : std::string(), count}, "Editor placeholder heading")));
        };
        refresh();
        // The page is the context object, so both connections end when the page is destroyed.
        QObject::connect(library, &SessionLibrary::visibleImagesChanged, w, refresh);
        QObject::connect(library, &SessionLibrary::selectionIndexChanged, w, refresh);
    }
    return w;
}

} // namespace

StudioStageViews placeholderStageViews(std::function<void()> openFolder, SessionLibrary* library) {
    StudioStageViews views;
    views.openScreen = [openFolder](QWidget* parent) {
        // This heading is passed as it is, not through the translation tables.
        return centred(parent, "Zavon Photo", ltr("Open a folder of photos to start.", "Open screen"), openFolder,
                       false);
    };
    views.openingFolder = [](QWidget* parent) {
        // An empty detail and an empty callback leave only the heading and the busy bar.
        return centred(parent, ltr("Opening folder\u2026", "Folder opening progress"), {}, {}, true);
    };
    views.emptyFolder = [openFolder](QWidget* parent) {
        return centred(parent, ltr("No photos here", "Empty folder"),
                       ltr("This folder has no supported photos.", "Empty folder"), openFolder, false);
    };
    // The library pointer is captured as given; each call builds a new page bound to it.
    views.editor = [library](QWidget* parent) { return editorPage(parent, library); };
    return views;
}

} // namespace vesk
