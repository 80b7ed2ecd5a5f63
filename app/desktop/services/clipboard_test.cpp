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

// What the export may put on the clipboard: a PNG data URL in the canonical base64, and
// nothing that only claims to be one.
TEST(PngOfDataUrl, TakesOnlyAPngUrl) {
  const std::vector<std::uint8_t> png = bytes("\x89PNG\r\n\x1a\n\0\0"sv);
  EXPECT_EQ(png_of_data_url("data:image/png;base64,iVBORw0KGgoAAA=="), png);
  const std::string refusal = "в буфер кладётся только картинка PNG";
  for (std::string_view url : {
           "data:image/jpeg;base64,/9j/4A=="sv,        // another type
           "data:image/png;base64,/9j/4A=="sv,         // JPEG bytes named PNG
           "data:image/png;base64,iVBORw0KGgoAAA"sv,   // base64 without its filling
           "data:image/png,iVBORw0KGgoAAA=="sv,        // not base64
           "data:image/svg+xml;base64,PHN2Zy8+"sv,     // the SVG export
           "iVBORw0KGgoAAA=="sv,                       // no URL at all
           ""sv}) {
    EXPECT_EQ(png_of_data_url(url), std::unexpected(refusal)) << url;
  }
}

}  // namespace
}  // namespace quembly_lib::clipboard
