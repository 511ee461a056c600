#include "ZavonMCP/LineFramer.h"

namespace vesk::zavon {

void LineFramer::append(std::string_view bytes) {
    if (broken_) return;
    // Reclaim the consumed front once it is the larger part of the buffer.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

LineFramer::Status LineFramer::next(std::string& out) {
    while (!broken_) {
        const std::size_t from = start_ + scanned_;
        const std::size_t lf = buffer_.find('\n', from);
        if (lf == std::string::npos) {
            scanned_ = buffer_.size() - start_;
            if (heldBytes_ + scanned_ > max_) break;
            if (scanned_ >= kHeldPartBytes) holdUnfinished();
            return Status::needMore;
        }
        const std::size_t length = heldBytes_ + (lf - start_);
        if (length > max_) break;
        const std::size_t begin = start_;
        start_ = lf + 1;
        scanned_ = 0;
        if (length == 0) continue;
        if (held_.empty()) {
            out.assign(buffer_, begin, lf - begin);
            return Status::message;
        }
        out.clear();
        out.reserve(length);
        for (const std::string& part : held_) out.append(part);
        out.append(buffer_, begin, lf - begin);
        held_.clear();
        heldBytes_ = 0;
        return Status::message;
    }
    broken_ = true;
    buffer_.clear();
    held_.clear();
    heldBytes_ = 0;
    start_ = scanned_ = 0;
    return Status::tooLong;
}

void LineFramer::holdUnfinished() {
    if (start_ == 0)
        held_.push_back(std::move(buffer_));
    else
        held_.push_back(buffer_.substr(start_));
    heldBytes_ += held_.back().size();
    // Room for a part and one more read, so the buffer never grows by copying.
    buffer_ = std::string();
    buffer_.reserve(kHeldPartBytes + 65536);
    start_ = scanned_ = 0;
}

} // namespace vesk::zavon
