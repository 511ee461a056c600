#pragma once
// Splits a byte stream into newline-delimited messages. A line feed ends a message;
// empty lines are skipped; a carriage return before the line feed stays part of the
// message. A message longer than kMaxMessageBytes (line feed not counted), or that many
// bytes and more without a line feed, ends the stream for good.
//
// The framer keeps the offset it has already scanned, so feeding a long message in
// small reads costs linear time, not quadratic. A long message is gathered in a buffer
// with room for the longest one and leaves with that buffer: fresh pages, not copying,
// are what a megabyte message costs, and a buffer doubling its way up and then copied
// out would touch four times the message's size in them. Reserved room that is never
// written costs no memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::zavon {

class LineFramer {
public:
    static constexpr std::size_t kMaxMessageBytes = 8'388'608;

    enum class Status {
        message,  // `out` holds the next message
        needMore, // no complete message buffered
        tooLong,  // a message broke the cap; the stream cannot go on
    };

    explicit LineFramer(std::size_t maxMessageBytes = kMaxMessageBytes) : max_(maxMessageBytes) {}

    void append(std::string_view bytes);
    Status next(std::string& out);

    // Bytes buffered and not yet handed out.
    std::size_t pendingBytes() const { return buffer_.size() - start_; }

private:
    // Beyond this a message is gathered in a buffer with room for the longest one.
    static constexpr std::size_t kLongMessageBytes = 256 * 1024;
    // Room for the read that completes the longest message.
    static constexpr std::size_t kReadSlackBytes = 65536;

    std::size_t max_;
    std::string buffer_;
    std::size_t start_ = 0;   // first byte not handed out
    std::size_t scanned_ = 0; // bytes after start_ known to hold no line feed
    bool broken_ = false;
};

} // namespace vesk::zavon
