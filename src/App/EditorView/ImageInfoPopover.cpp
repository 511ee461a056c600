/*
 * Builds the file-information popover: imageInfoRows turns the optional metadata fields into
 * localised label and value pairs, and the popover shows the name and path with copy buttons above
 * those rows. setURL records the photo, queues a read on the serial executor and posts the result
 * back to the main queue, where adopt keeps it only if the popover still shows that photo. Each
 * rebuild discards the previous body widget and builds a new one from url_ and info_, so every
 * change of state is shown by calling rebuild. The shared self_ pointer, cleared in the
 * destructor, lets a late result find the popover gone.
 */
#include "App/EditorView/ImageInfoPopover.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "Localization/L10n.h"

namespace vesk {

// Rows keep the table's order and skip fields without a value, so an info with no fields gives an
// empty vector; with only camera and ISO set, the result is two rows, Camera then ISO.
std::vector<std::pair<std::string, std::string>> imageInfoRows(const RAWPipeline::ImageInfo& info) {
    const char* c = "File info label";
    const std::pair<const char*, const std::optional<std::string>*> table[] = {
        {"Camera", &info.camera},   {"Lens", &info.lens},         {"ISO", &info.iso},
        {"Shutter", &info.shutter}, {"Aperture", &info.aperture}, {"Focal", &info.focalLength},
        {"Pixels", &info.pixels},   {"File", &info.fileSize},     {"Date", &info.dateTaken},
    };
    std::vector<std::pair<std::string, std::string>> rows;
    // Each entry points at the field itself, so `*value` tests the optional and `**value` reads
    // its string.
    for (const auto& [label, value] : table)
        if (*value) rows.emplace_back(L10n::tr(label, c), **value);
    return rows;
}

namespace {

// An 8-point label that can be selected with the mouse; `mono` switches it to a monospace family,
// used for the path.
QLabel* smallLabel(const QString& text, const QColor& colour, QWidget* parent, bool mono = false) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(8);
    if (mono) f.setFamily("monospace");
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

} // namespace

ImageInfoPopover::Read ImageInfoPopover::fileRead() {
    return [](const std::filesystem::path& url) { return RAWPipeline::imageInfo(url); };
}

// self_ holds a pointer to this popover in shared storage; queued tasks keep only weak references
// to it, so they never extend the popover's life.
ImageInfoPopover::ImageInfoPopover(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue, Read read,
                                   QWidget* parent)
    : QFrame(parent, Qt::Popup), mainQueue_(mainQueue), queue_(std::move(queue)), read_(std::move(read)),
      self_(std::make_shared<ImageInfoPopover*>(this)) {
    // The dark chrome palette goes on first, then its window colour is replaced by the panel
    // background, which autofill paints.
    setPalette(darkChromePalette(palette()));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::panelBG());
    setPalette(p);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(340);
    // column_ holds only the current body_; each rebuild appends a fresh one.
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(9);
}

// A read that finishes after destruction finds a null pointer or an expired one and is dropped.
ImageInfoPopover::~ImageInfoPopover() { *self_ = nullptr; }

// The task copies read_ and the URL, so the worker never touches the popover's members; the URL
// travels with the result and tags it. rebuild runs at once, so the new name and path show while
// the previous info's rows remain until adopt.
void ImageInfoPopover::setURL(const std::filesystem::path& url) {
    url_ = url;
    std::weak_ptr<ImageInfoPopover*> self = self_;
    queue_->async([self, url, read = read_, &main = mainQueue_] {
        auto info = read(url);
        main.post([self, url, info = std::move(info)]() mutable {
            auto alive = self.lock();
            if (alive && *alive) (*alive)->adopt(url, std::move(info));
        });
    });
    rebuild();
}

void ImageInfoPopover::adopt(const std::filesystem::path& url, RAWPipeline::ImageInfo info) {
    // A read for a photo the popover has left is of no use any more.
    if (url_ != url) return;
    // Example: setURL(a), then setURL(b); if a's read finishes first, url_ is b and the result is
    // dropped above, and only b's read gets this far.
    info_ = std::move(info);
    rebuild();
    emit infoChanged();
}

// Loading means a photo is set and the held info is missing or belongs to another path, compared
// by string; with no URL it is never loading.
bool ImageInfoPopover::isLoading() const { return url_ && (!info_ || info_->path != url_->string()); }

std::vector<std::pair<std::string, std::string>> ImageInfoPopover::shownRows() const {
    // While loading, these may still be the previous photo's rows.
    return info_ ? imageInfoRows(*info_) : std::vector<std::pair<std::string, std::string>>{};
}

void ImageInfoPopover::rebuild() {
    // The old body is scheduled for deletion rather than deleted now, and the whole content is
    // built again from scratch.
    if (body_) body_->deleteLater();
    body_ = new QWidget(this);
    column_->addWidget(body_);
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(9);
    const QColor supporting = chromeToneColor(ChromeTone::supportingText, false);
    auto* heading =
        smallLabel(QString::fromStdString(L10n::tr("FILE INFO", "File info popover heading")), supporting, body_);
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    heading->setFont(hf);
    col->addWidget(heading);

    // Name and path come from the info only when it matches the current URL; otherwise from the
    // URL itself, and both are empty when no URL is set.
    const bool loaded = info_ && url_ && info_->path == url_->string();
    const std::string name = loaded ? info_->fileName : (url_ ? url_->filename().string() : std::string());
    const std::string path = loaded ? info_->path : (url_ ? url_->string() : std::string());
    // Adds one row: a 36-wide label, a 236-wide value and a button that copies the full value, not
    // the elided text.
    auto copyRow = [&](const char* label, const std::string& value, bool mono) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        const QString text = QString::fromStdString(L10n::tr(label, "File info label"));
        auto* l = smallLabel(text, supporting, body_);
        l->setFixedWidth(36);
        row->addWidget(l, 0, Qt::AlignTop);
        auto* v = smallLabel({}, Theme::white(0.9), body_, mono);
        const QFontMetrics fm(v->font());
        const int width = 236;
        // Cut in the middle: one line for the name, at most three for the path, which
        // may break anywhere (zero-width spaces between its characters).
        QString shown = fm.elidedText(QString::fromStdString(value), Qt::ElideMiddle, mono ? 3 * width - 24 : width);
        if (mono) {
            QString breakable;
            // A zero-width space follows every character, the last included.
            for (QChar ch : shown) breakable += ch, breakable += QChar(0x200B);
            shown = breakable;
        }
        v->setText(shown);
        v->setWordWrap(mono);
        v->setFixedWidth(width);
        if (mono)
            v->setFixedHeight(fm.boundingRect(QRect(0, 0, width, 1000), Qt::TextWrapAnywhere, shown).height() + 2);
        row->addWidget(v, 1);
        auto* copy = new QToolButton(body_);
        copy->setAutoRaise(true);
        copy->setIcon(symbolIcon("doc.on.doc", chromeToneColor(ChromeTone::icon, false)));
        copy->setToolTip(
            QString::fromStdString(L10n::trf("Copy %@", {text.toLower().toStdString()}, "File info copy tooltip")));
        connect(copy, &QToolButton::clicked, this,
                [value] { QApplication::clipboard()->setText(QString::fromStdString(value)); });
        row->addWidget(copy, 0, Qt::AlignTop);
        col->addLayout(row);
    };
    copyRow("Name", name, false);
    copyRow("Path", path, true);

    // With no info at all, an indeterminate bar (range 0 to 0) shows instead of rows; info held
    // for the previous photo keeps its rows instead.
    if (!info_) {
        auto* busy = new QProgressBar(body_);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(60, 6);
        col->addWidget(busy);
    } else if (auto rows = imageInfoRows(*info_); !rows.empty()) {
        auto* line = new QFrame(body_);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette lp = line->palette();
        lp.setColor(QPalette::Window, chromeToneColor(ChromeTone::hairline, false));
        line->setPalette(lp);
        col->addWidget(line);
        for (const auto& [label, value] : rows) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* l = smallLabel(QString::fromStdString(label), supporting, body_);
            // Capture labels are 72 wide, and their values wrap.
            l->setFixedWidth(72);
            row->addWidget(l, 0, Qt::AlignTop);
            auto* v = smallLabel(QString::fromStdString(value), Theme::white(0.85), body_);
            v->setWordWrap(true);
            row->addWidget(v, 1);
            col->addLayout(row);
        }
    }
    // The height follows the new body; the width stays fixed at 340.
    adjustSize();
}

} // namespace vesk
