#pragma once
// The file-information popover of the chrome's overflow menu: the photo's name and path
// with copy buttons, then its capture rows (camera, lens, exposure, size, date), read
// off the main thread once the popover is shown.
//
// Reads are tagged with the photo they were made for: when the popover has moved on to
// another photo before a read finishes, that read's result is dropped, so an earlier
// photo's facts never replace the current one's.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>

#include "Engine/Develop/ImageInformation.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

class QLabel;
class QVBoxLayout;

namespace vesk {

// The capture rows that have a value, in their fixed order, with localised labels.
std::vector<std::pair<std::string, std::string>> imageInfoRows(const RAWPipeline::ImageInfo& info);

class ImageInfoPopover : public QFrame {
    Q_OBJECT
public:
    using Read = std::function<RAWPipeline::ImageInfo(const std::filesystem::path&)>;
    // The engine's read of the file's metadata.
    static Read fileRead();

    ImageInfoPopover(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue, Read read = fileRead(),
                     QWidget* parent = nullptr);
    ~ImageInfoPopover() override;

    // Shows the photo and starts reading it; the previous photo's rows stay until the
    // new ones arrive.
    void setURL(const std::filesystem::path& url);
    const std::optional<std::filesystem::path>& url() const { return url_; }
    const std::optional<RAWPipeline::ImageInfo>& info() const { return info_; }
    // The capture rows shown now.
    std::vector<std::pair<std::string, std::string>> shownRows() const;
    bool isLoading() const;

signals:
    void infoChanged();

private:
    void rebuild();
    void adopt(const std::filesystem::path& url, RAWPipeline::ImageInfo info);

    MainQueue& mainQueue_;
    std::shared_ptr<SerialExecutor> queue_;
    Read read_;
    std::shared_ptr<ImageInfoPopover*> self_;
    std::optional<std::filesystem::path> url_;
    std::optional<RAWPipeline::ImageInfo> info_;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
};

} // namespace vesk
