#pragma once
// A large, valid PNG made without holding its pixels: 8-bit grey rows of one value,
// deflated row by row. For memory tests and benchmarks of images near the size limits
// (a 250-megapixel image is a file of about 250 KB).

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace vesk::test {

inline std::string largeGreyPng(std::uint32_t width, std::uint32_t height, std::uint8_t value = 128) {
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const char* type, const std::string& data) {
        const std::string body = std::string(type, 4) + data;
        const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        return be32(std::uint32_t(data.size())) + body + be32(crc);
    };
    std::string idat;
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<unsigned char> row(std::size_t(width) + 1, value), out(1 << 16);
    row[0] = 0; // no filter
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

} // namespace vesk::test
