// Which clipboard bytes pass as the picture type their owner names.
#include "services/clipboard.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace quembly_lib::clipboard {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct Case {
  const char* name;
  std::string_view mime;
  std::string_view bytes;
  std::optional<std::string> url;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PictureDataUrl : public ::testing::TestWithParam<Case> {};

TEST_P(PictureDataUrl, TakesOnlyBytesThatAreTheNamedType) {
  const Case& c = GetParam();
  EXPECT_EQ(picture_data_url(c.mime, bytes(c.bytes)), c.url);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Types, PictureDataUrl,
    ::testing::Values(
        Case{"png", "image/png", "\x89PNG\r\n\x1a\n\0\0"sv, "data:image/png;base64,iVBORw0KGgoAAA=="},
        Case{"jpeg", "image/jpeg", "\xff\xd8\xff\xe0"sv, "data:image/jpeg;base64,/9j/4A=="},
        Case{"gif87", "image/gif", "GIF87a"sv, "data:image/gif;base64,R0lGODdh"},
        Case{"gif89", "image/gif", "GIF89a"sv, "data:image/gif;base64,R0lGODlh"},
        Case{"webp", "image/webp", "RIFF\x04\0\0\0WEBP"sv, "data:image/webp;base64,UklGRgQAAABXRUJQ"},
        // A PNG offered as JPEG, and the other way round, is not believed.
        Case{"png_named_jpeg", "image/jpeg", "\x89PNG\r\n\x1a\n"sv, std::nullopt},
        Case{"jpeg_named_png", "image/png", "\xff\xd8\xff\xe0"sv, std::nullopt},
        // Cut short before the signature ends, or a RIFF file of another kind.
        Case{"png_cut", "image/png", "\x89PNG\r\n"sv, std::nullopt},
        Case{"riff_wave", "image/webp", "RIFF\x04\0\0\0WAVE"sv, std::nullopt},
        Case{"empty", "image/png", ""sv, std::nullopt},
        // Only the listed types: an SVG text or a BMP goes another way.
        Case{"svg", "image/svg+xml", "<svg/>"sv, std::nullopt},
        Case{"bmp", "image/bmp", "BM\0\0"sv, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quembly_lib::clipboard
