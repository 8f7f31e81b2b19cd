#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>

#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/capture_time.h"

namespace qc {
namespace {

using test::TempDir;

constexpr TimeOfDay hms(int h, int m, int s = 0) { return TimeOfDay{h, m, s}; }

TEST(FilterWindow, ParsesTheWindowTextGrammar) {
  struct Row {
    const char* text;
    std::optional<TimeOfDay> expected;
  };
  const Row rows[] = {
      {"08:00", hms(8, 0)},
      {"8:00", hms(8, 0)},
      {"8:5", hms(8, 5)},
      {"07:3", hms(7, 3)},
      {"0:0", hms(0, 0)},
      {"23:59", hms(23, 59)},
      {"19:07", hms(19, 7)},
      {"20:00", hms(20, 0)},
      {"24:00", {}},
      {"12:60", {}},
      {"123:00", {}},
      {"8", {}},
      {"08:00:00", {}},
      {"08.00", {}},
      {"", {}},
      {" 08:00", {}},
      {"08:00 ", {}},
      {"08: 00", {}},
      {"08\xEF\xBC\x9A"
       "00",
       {}},  // full-width colon
      {"+8:00", {}},
      {"08:", {}},
      {":00", {}},
      {"08:000", {}},
      {"\xD9\xA8:00", {}},  // Arabic-Indic digit eight
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("text '") + row.text + "'");
    const auto window = parse_filter_window(row.text, "18:00");
    ASSERT_EQ(window.has_value(), row.expected.has_value());
    if (window) {
      EXPECT_EQ(window->start, *row.expected);
    }
    // The end text follows the same grammar; a bad one fails the whole window.
    const auto swapped = parse_filter_window("08:00", row.text);
    ASSERT_EQ(swapped.has_value(), row.expected.has_value());
    if (swapped) {
      EXPECT_EQ(swapped->end, *row.expected);
    }
  }
  const auto window = parse_filter_window("8:00", "18:0");
  ASSERT_TRUE(window);
  EXPECT_EQ(format_time_of_day(window->start), "08:00:00");
  EXPECT_EQ(format_time_of_day(window->end), "18:00:00");
  EXPECT_FALSE(parse_filter_window("08:00", "25:00"));
}

TEST(FilterWindow, WindowTestIncludesBothEndsAndCrossesMidnight) {
  struct Row {
    TimeOfDay start, end, check;
    bool inside;
  };
  const Row rows[] = {
      {hms(8, 0), hms(18, 0), hms(8, 0, 0), true},      {hms(8, 0), hms(18, 0), hms(7, 59, 59), false},
      {hms(8, 0), hms(18, 0), hms(18, 0, 0), true},     {hms(8, 0), hms(18, 0), hms(18, 0, 1), false},
      {hms(8, 0), hms(18, 0), hms(12, 30, 0), true},    {hms(8, 0), hms(18, 0), hms(0, 0, 0), false},
      {hms(22, 0), hms(6, 0), hms(22, 0, 0), true},     {hms(22, 0), hms(6, 0), hms(21, 59, 59), false},
      {hms(22, 0), hms(6, 0), hms(0, 0, 0), true},      {hms(22, 0), hms(6, 0), hms(6, 0, 0), true},
      {hms(22, 0), hms(6, 0), hms(6, 0, 1), false},     {hms(22, 0), hms(6, 0), hms(12, 0, 0), false},
      {hms(12, 0), hms(12, 0), hms(12, 0, 0), true},    {hms(12, 0), hms(12, 0), hms(12, 0, 1), false},
      {hms(12, 0), hms(12, 0), hms(11, 59, 59), false}, {hms(0, 0), hms(23, 59), hms(0, 0, 0), true},
      {hms(0, 0), hms(23, 59), hms(23, 59, 0), true},   {hms(0, 0), hms(23, 59), hms(23, 59, 1), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(format_time_of_day(r.start) + "-" + format_time_of_day(r.end) + " at " +
                 format_time_of_day(r.check));
    EXPECT_EQ(is_time_in_range(r.check, r.start, r.end), r.inside);
  }
}

using ExifFill = std::function<void(Exiv2::ExifData&)>;

// A tiny image written by OpenCV, then given the EXIF that `fill` makes.
std::string image_with_exif(const TempDir& dir, const std::string& name, const ExifFill& fill) {
  const std::string path = dir / name;
  cv::imwrite(path, cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 30)));
  if (fill) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData exif;
    fill(exif);
    image->setExifData(exif);
    image->writeMetadata();
  }
  return path;
}

ExifFill original(const std::string& value) {
  return [value](Exiv2::ExifData& exif) {
    exif["Exif.Image.Make"] = "Quorvel";
    exif["Exif.Photo.DateTimeOriginal"] = value;
  };
}

TEST(CaptureTime, ReadsOnlyAWellFormedDateTimeOriginal) {
  TempDir dir;
  struct Row {
    const char* what;
    ExifFill fill;
    std::optional<TimeOfDay> expected;
  };
  const Row rows[] = {
      {"plain value", original("2024:05:06 12:34:56"), hms(12, 34, 56)},
      {"single digits", original("2024:05:06 7:8:9"), hms(7, 8, 9)},
      {"midnight", original("2024:05:06 00:00:00"), hms(0, 0, 0)},
      {"no EXIF data", nullptr, std::nullopt},
      {"no DateTimeOriginal",
       [](Exiv2::ExifData& exif) {
         exif["Exif.Image.DateTime"] = "2024:05:06 12:34:56";
         exif["Exif.Photo.DateTimeDigitized"] = "2024:05:06 12:34:56";
       },
       std::nullopt},
      {"date only", original("2024:05:06"), std::nullopt},
      {"two blanks", original("2024:05:06  12:34:56"), std::nullopt},
      {"blanks and colons", original("    :  :     :  :  "), std::nullopt},
      {"seconds 60", original("2024:05:06 12:34:60"), std::nullopt},
      {"hours 24", original("2024:05:06 24:00:00"), std::nullopt},
      {"no seconds", original("2024:05:06 12:34"), std::nullopt},
      {"fraction", original("2024:05:06 12:34:56.5"), std::nullopt},
      {"third piece", original("2024:05:06 12:34:56 +02:00"), hms(12, 34, 56)},
      {"nonsense date", original("0000:00:00 07:08:09"), hms(7, 8, 9)},
      {"not text",
       [](Exiv2::ExifData& exif) {
         auto v = Exiv2::Value::create(Exiv2::unsignedShort);
         v->read("12 34 56");
         exif.add(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"), v.get());
       },
       std::nullopt},
      {"in the main directory",
       [](Exiv2::ExifData& exif) { exif["Exif.Image.DateTimeOriginal"] = "2024:05:06 05:06:07"; },
       hms(5, 6, 7)},
  };
  int n = 0;
  for (const auto& row : rows) {
    for (const char* ext : {".jpg", ".png"}) {
      SCOPED_TRACE(std::string(row.what) + " in " + ext);
      const auto path = image_with_exif(dir, "img" + std::to_string(n++) + ext, row.fill);
      EXPECT_EQ(get_exif_time(path), row.expected);
      const std::string bytes = test::read_file(path);
      EXPECT_EQ(get_exif_time(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                row.expected);
    }
  }
}

TEST(CaptureTime, BrokenOrMissingFilesHaveNoCaptureTime) {
  TempDir dir;
  const auto path = image_with_exif(dir, "cut.jpg", original("2024:05:06 12:34:56"));
  const std::string whole = test::read_file(path);
  test::write_file(dir / "cut_short.jpg", whole.substr(0, 40));
  test::write_file(dir / "text.jpg", "not an image at all");
  EXPECT_EQ(get_exif_time(dir / "cut_short.jpg"), std::nullopt);
  EXPECT_EQ(get_exif_time(dir / "text.jpg"), std::nullopt);
  EXPECT_EQ(get_exif_time(dir / "missing.jpg"), std::nullopt);
  EXPECT_EQ(get_exif_time(nullptr, 0), std::nullopt);
}

std::uint32_t png_crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Phones and most current libraries store EXIF in PNG as an eXIf chunk
// rather than as the text chunk exiv2 writes itself.
TEST(CaptureTime, ReadsThePngExifChunk) {
  TempDir dir;
  const std::string path = dir / "exif_chunk.png";
  cv::imwrite(path, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  Exiv2::ExifData exif;
  exif["Exif.Photo.DateTimeOriginal"] = "2023:01:02 21:22:23";
  Exiv2::Blob tiff;
  Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exif);
  const std::string body = "eXIf" + std::string(tiff.begin(), tiff.end());
  const std::string chunk = be32(static_cast<std::uint32_t>(tiff.size())) + body + be32(png_crc(body));
  std::string png = test::read_file(path);
  png.insert(33, chunk);  // signature (8) + IHDR (25)
  test::write_file(path, png);
  EXPECT_EQ(get_exif_time(path), hms(21, 22, 23));
}

}  // namespace
}  // namespace qc
