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
            if (scanned_ > max_) break;
            if (scanned_ >= kLongMessageBytes && buffer_.capacity() < max_ + kReadSlackBytes) {
                std::string room;
                room.reserve(max_ + kReadSlackBytes);
                room.append(buffer_, start_);
                buffer_.swap(room);
                start_ = 0;
            }
            return Status::needMore;
        }
        const std::size_t length = lf - start_;
        if (length > max_) break;
        const std::size_t begin = start_;
        start_ = lf + 1;
        scanned_ = 0;
        if (length == 0) continue;
        if (begin == 0 && length >= kLongMessageBytes) {
            // The message leaves with the buffer; the bytes behind it stay.
            std::string rest(buffer_, start_);
            buffer_.resize(length);
            out.swap(buffer_);
            // Unused room is given back unless the message fills most of it.
            if (out.size() < out.capacity() / 2) out.shrink_to_fit();
            buffer_ = std::move(rest);
            start_ = 0;
            return Status::message;
        }
        out.assign(buffer_, begin, length);
        return Status::message;
    }
    broken_ = true;
    buffer_.clear();
    start_ = scanned_ = 0;
    return Status::tooLong;
}

} // namespace vesk::zavon
