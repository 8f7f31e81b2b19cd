/*
 * Tests the capture-time readers. It covers the daily window text and its inclusive,
 * midnight-crossing membership test, and the EXIF DateTimeOriginal reader for JPEG and PNG files
 * and for byte buffers. It also covers dates and times in file names and date folders, and
 * read_capture_time, which tries an ordered list of sources (exif, name, file) and keeps the first
 * that yields a time. Fixture images are written by OpenCV and given EXIF through Exiv2, and a PNG
 * eXIf chunk is built by hand with its own CRC. File times are set with utime, and Unix seconds
 * come through local_moment, so expected wall times hold in whatever zone the test runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <filesystem>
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

// Shorthand for a TimeOfDay whose seconds default to zero, since most tables below give only hours
// and minutes.
constexpr TimeOfDay hms(int h, int m, int s = 0) { return TimeOfDay{h, m, s}; }

// Each text is tried once as the window's start and once as its end. Only hours and minutes of one
// or two ASCII digits split by one ASCII colon are accepted, with hours 0..23 and minutes 0..59;
// blanks, signs, seconds or other digits fail.
TEST(FilterWindow, ParsesTheWindowTextGrammar) {
  struct Row {
    const char* text;
    std::optional<TimeOfDay> expected;
  };
  // A row with no expected value only checks that parsing fails.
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
    // The end is a fixed valid "18:00", so only row.text decides whether the window parses.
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
  // Short fields are read as numbers, so "18:0" is 18:00, and format_time_of_day always prints two
  // digits per field, seconds included.
  const auto window = parse_filter_window("8:00", "18:0");
  ASSERT_TRUE(window);
  EXPECT_EQ(format_time_of_day(window->start), "08:00:00");
  EXPECT_EQ(format_time_of_day(window->end), "18:00:00");
  // Hour 25 fails on the end side too.
  EXPECT_FALSE(parse_filter_window("08:00", "25:00"));
}

// The window holds both ends to the second. With start after end it wraps through midnight, so
// 22:00-06:00 holds 00:00 and 06:00:00 but not 12:00. With start equal to end it holds that single
// second. Ends are whole minutes, so 00:00-23:59 stops at 23:59:00 and 23:59:01 falls outside.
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
  // OpenCV chooses JPEG or PNG from the extension of name.
  cv::imwrite(path, cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 30)));
  // A null fill leaves the file as OpenCV wrote it, which the "no EXIF data" rows rely on.
  if (fill) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    // A fresh ExifData is set, so afterwards the file's EXIF holds exactly the tags fill added.
    Exiv2::ExifData exif;
    fill(exif);
    image->setExifData(exif);
    image->writeMetadata();
  }
  return path;
}

// Returns a filler that stores value verbatim as the Photo directory's DateTimeOriginal, with a
// Make tag beside it, so malformed texts reach the reader unchanged.
ExifFill original(const std::string& value) {
  return [value](Exiv2::ExifData& exif) {
    exif["Exif.Image.Make"] = "Quorvel";
    exif["Exif.Photo.DateTimeOriginal"] = value;
  };
}

// Each row is written as JPEG and as PNG and read twice, from the path and from the file's bytes
// in memory, and both overloads must agree. Only the time of day comes back: text after the
// seconds is ignored and a nonsense date still gives its time. A missing field, a fraction, a
// double blank, or hour 24 or second 60 gives nothing.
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
         // Other date tags alone give no capture time; only DateTimeOriginal counts.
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
         // The right key with a numeric value type instead of text must yield no time.
         auto v = Exiv2::Value::create(Exiv2::unsignedShort);
         v->read("12 34 56");
         exif.add(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"), v.get());
       },
       std::nullopt},
      {"in the main directory",
       [](Exiv2::ExifData& exif) { exif["Exif.Image.DateTimeOriginal"] = "2024:05:06 05:06:07"; },
       hms(5, 6, 7)},
  };
  // n gives every file a unique name across rows and both extensions, so no row reads a file
  // another row wrote.
  int n = 0;
  for (const auto& row : rows) {
    for (const char* ext : {".jpg", ".png"}) {
      SCOPED_TRACE(std::string(row.what) + " in " + ext);
      const auto path = image_with_exif(dir, "img" + std::to_string(n++) + ext, row.fill);
      EXPECT_EQ(get_exif_time(path), row.expected);
      // The whole file, handed to the buffer overload so both readers see the same bytes.
      const std::string bytes = test::read_file(path);
      EXPECT_EQ(get_exif_time(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                row.expected);
    }
  }
}

// Truncated data, a text file named .jpg, a missing path and a null buffer of length zero must
// each yield nullopt.
TEST(CaptureTime, BrokenOrMissingFilesHaveNoCaptureTime) {
  TempDir dir;
  const auto path = image_with_exif(dir, "cut.jpg", original("2024:05:06 12:34:56"));
  const std::string whole = test::read_file(path);
  // The first 40 bytes of a JPEG that carried a valid DateTimeOriginal.
  test::write_file(dir / "cut_short.jpg", whole.substr(0, 40));
  test::write_file(dir / "text.jpg", "not an image at all");
  EXPECT_EQ(get_exif_time(dir / "cut_short.jpg"), std::nullopt);
  EXPECT_EQ(get_exif_time(dir / "text.jpg"), std::nullopt);
  EXPECT_EQ(get_exif_time(dir / "missing.jpg"), std::nullopt);
  EXPECT_EQ(get_exif_time(nullptr, 0), std::nullopt);
}

// Bit-at-a-time reflected CRC-32, the checksum each PNG chunk carries. The register starts all
// ones, each byte is folded in low bit first, and the result is inverted. 0u - (crc & 1u) is all
// ones when the low bit is set and zero otherwise, so the polynomial is applied only then, without
// a branch.
std::uint32_t png_crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Four bytes, most significant first, the byte order of PNG chunk lengths and CRCs.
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
  // The EXIF is encoded as a little-endian TIFF block, the form an eXIf chunk holds as its data.
  Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exif);
  const std::string body = "eXIf" + std::string(tiff.begin(), tiff.end());
  // The length field counts only the TIFF data, while the CRC covers type and data together, which
  // is why body starts with the chunk type.
  const std::string chunk = be32(static_cast<std::uint32_t>(tiff.size())) + body + be32(png_crc(body));
  std::string png = test::read_file(path);
  // IHDR is 4 length, 4 type, 13 data and 4 CRC bytes, so the new chunk lands right after it,
  // ahead of the image data.
  png.insert(33, chunk);  // signature (8) + IHDR (25)
  test::write_file(path, png);
  // The hand-built chunk is the file's only EXIF, so the time can come from nowhere else.
  EXPECT_EQ(get_exif_time(path), hms(21, 22, 23));
}

// Builds the expected WallTime from calendar fields, seconds defaulting to zero.
WallTime at(int y, int mo, int d, int h, int mi, int s = 0) { return make_wall_time({y, mo, d, h, mi, s}); }

// Seconds since 1970 that the local zone shows as the given wall time.
long long unix_seconds_of(int y, int mo, int d, int h, int mi, int s = 0) {
  return static_cast<long long>(local_moment(make_wall_time({y, mo, d, h, mi, s})));
}

// The table accepts a date of eight digits, or year, month and day split by one repeated
// separator, followed by a time of four or six digits, split or not. Digit runs must be bounded by
// non-digits, and the date must exist and fall in 1970..2099. A date with no time after it is
// passed over and the scan goes on to a later one.
TEST(CaptureTimeFromName, ReadsTheDateAndTimeWrittenInTheName) {
  struct Row {
    const char* name;
    std::optional<WallTime> expected;
  };
  const Row rows[] = {
      {"cam_20261213_0800.jpg", at(2026, 12, 13, 8, 0)},
      {"20261213_080910.jpg", at(2026, 12, 13, 8, 9, 10)},
      {"IMG_20240229_235959.jpg", at(2024, 2, 29, 23, 59, 59)},
      {"2026-12-13_08-09-10.png", at(2026, 12, 13, 8, 9, 10)},
      {"2026-12-13 08.09.10.jpg", at(2026, 12, 13, 8, 9, 10)},
      {"2026-12-13-08-09.jpg", at(2026, 12, 13, 8, 9)},
      {"2026_12_13_0809.jpg", at(2026, 12, 13, 8, 9)},
      {"20261213T080910.jpg", at(2026, 12, 13, 8, 9, 10)},
      {"2026-12-13T08:09:10Z.jpg", at(2026, 12, 13, 8, 9, 10)},
      {"snap20261213080910.jpg", at(2026, 12, 13, 8, 9, 10)},
      {"202612130809.jpg", at(2026, 12, 13, 8, 9)},
      {"cam 7_20261213_0800.jpg", at(2026, 12, 13, 8, 0)},  // a lone 7 is no date
      {"x_20261213_nope_20261214_0900.jpg", at(2026, 12, 14, 9, 0)},
      // Not a date with a time.
      {"20261399_120000.jpg", {}},                        // month 13
      {"20230229_120000.jpg", {}},                        // not a leap year
      {"20261213_2400.jpg", {}},                          // hour 24
      {"20261213_0860.jpg", {}},                          // minute 60
      {"20261213_080960.jpg", {}},                        // second 60
      {"120261213_0800.jpg", {}},                         // nine digits
      {"20261213_08000.jpg", {}},                         // five digits of time
      {"20261213_080.jpg", {}},                           // three
      {"20261213.jpg", {}},                               // a date alone
      {"2026-12-13.jpg", {}},                             //
      {"2026-12_13_0800.jpg", {}},                        // mixed separators in the date
      {"20261213_08-09.10.jpg", at(2026, 12, 13, 8, 9)},  // the seconds' separator differs
      {"20261213_08-09-1.jpg", {}},                       // one digit of seconds
      {"20261213+0800.jpg", {}},                          // no such separator
      {"19691231_2359.jpg", {}},                          // before 1970
      {"21000101_0000.jpg", {}},                          // after 2099
      {"1234567890123.jpg", {}},                          // thirteen digits
      {"img_0001.jpg", {}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(capture_time_from_name(row.name), row.expected);
  }
  // Ten digits are Unix seconds, shown as the local zone shows them.
  const long long noon = unix_seconds_of(2026, 12, 13, 12, 0);
  // noon is derived through the local zone, so these ten digits mean local noon wherever the test
  // runs; an eleventh digit makes the run neither Unix seconds nor a date.
  EXPECT_EQ(capture_time_from_name("frame_" + std::to_string(noon) + ".jpg"), at(2026, 12, 13, 12, 0));
  EXPECT_EQ(capture_time_from_name("frame_" + std::to_string(noon) + "5.jpg"), std::nullopt);
}

// Sources are a comma-separated list of lower-case names with no blanks, empty items or repeats,
// and time_sources_text writes them back in order. parse_exif_date_time wants a four-digit year,
// colons in the date and a day the calendar has, and ignores text after the seconds.
TEST(CaptureTimeSources, ParsesTheListAndDatesOfExifValues) {
  using S = TimeSource;
  EXPECT_EQ(parse_time_sources("exif"), (std::vector<S>{S::exif}));
  EXPECT_EQ(parse_time_sources("name,exif,file"), (std::vector<S>{S::name, S::exif, S::file}));
  for (const char* bad : {"", "exif,", ",exif", "exif,exif", "EXIF", "exif, name", "date", "exif;name"}) {
    EXPECT_EQ(parse_time_sources(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(time_sources_text({S::exif, S::name}), "exif,name");

  EXPECT_EQ(parse_exif_date_time("2026:12:13 08:09:10"), at(2026, 12, 13, 8, 9, 10));
  EXPECT_EQ(parse_exif_date_time("2026:12:13 8:9:1 +01:00"), at(2026, 12, 13, 8, 9, 1));
  for (const char* bad : {"0000:00:00 07:08:09", "2026:02:30 08:00:00", "2026-12-13 08:00:00",
                          "2026:12:13 24:00:00", "26:12:13 08:00:00", "2026:12:13"}) {
    EXPECT_EQ(parse_exif_date_time(bad), std::nullopt) << bad;
  }
}

// Sources are tried in the order given and the first with a time wins. with_exif says the 14th in
// its EXIF, the 13th in its name and the 15th in its file time, so each order gives a different
// answer.
TEST(CaptureTimeSources, TheFirstSourceWithATimeWins) {
  TempDir dir;
  // utime sets both access and modification time to the given seconds.
  const auto set_mtime = [](const std::string& path, long long seconds) {
    const utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  };
  const std::string with_exif =
      image_with_exif(dir, "cam_20261213_0800.jpg", original("2026:12:14 09:10:11"));
  set_mtime(with_exif, unix_seconds_of(2026, 12, 15, 10, 0));
  const std::string bad_date = image_with_exif(dir, "cam_20261213_0900.jpg", original("0000:00:00 07:08:09"));
  const std::string plain = image_with_exif(dir, "plain.jpg", nullptr);
  set_mtime(plain, unix_seconds_of(2026, 12, 16, 11, 30));
  using S = TimeSource;
  // Reduces the result to its dated wall time, nullopt when nothing was found.
  const auto read = [](const std::string& path, std::vector<S> sources) {
    const auto t = read_capture_time(path, sources);
    return t ? t->when : std::optional<WallTime>{};
  };
  EXPECT_EQ(read(with_exif, {S::exif, S::name}), at(2026, 12, 14, 9, 10, 11));
  EXPECT_EQ(read(with_exif, {S::name, S::exif}), at(2026, 12, 13, 8, 0));
  EXPECT_EQ(read(with_exif, {S::file}), at(2026, 12, 15, 10, 0));
  EXPECT_EQ(read(plain, {S::exif, S::name}), std::nullopt);
  EXPECT_EQ(read(plain, {S::exif, S::name, S::file}), at(2026, 12, 16, 11, 30));
  // A missing file has no EXIF and no file time, but its name is still read from the path alone.
  EXPECT_EQ(read(dir / "missing_20261213_0800.jpg", {S::exif, S::file}), std::nullopt);
  EXPECT_EQ(read(dir / "missing_20261213_0800.jpg", {S::exif, S::name}), at(2026, 12, 13, 8, 0));
  // An EXIF placeholder date gives way to the later sources, and is no time
  // when none of them has one.
  EXPECT_EQ(read(bad_date, {S::exif, S::name}), at(2026, 12, 13, 9, 0));
  // With EXIF as the only source, the placeholder date gives no result at all, not even an undated
  // time of day.
  EXPECT_EQ(read_capture_time(bad_date, {S::exif}), std::nullopt);
  // A named pipe is never opened for its EXIF or its time.
  const std::string fifo = dir / "pipe_20261213_1000.jpg";
  // Opening a FIFO for reading blocks until a writer appears, so these checks would hang if either
  // source opened it; the name is still read from the path.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read(fifo, {S::exif, S::file}), std::nullopt);
  EXPECT_EQ(read(fifo, {S::file, S::name}), at(2026, 12, 13, 10, 0));
}

// Where a capture time comes from, over names, folders and EXIF values as
// archives hold them: placeholder and malformed EXIF dates give way to the
// next source, camera serials are no Unix seconds when the name has a date,
// and date folders date the times of their file names.
TEST(CaptureTimeSources, NamesFoldersAndExifValuesToTimes) {
  TempDir dir;
  using S = TimeSource;
  const std::vector<S> all{S::exif, S::name, S::file};
  const long long noon = unix_seconds_of(2026, 12, 13, 12, 0);
  const std::string unix_name = "frame_" + std::to_string(noon) + ".jpg";
  struct Row {
    std::string path;  // under the test's folder
    const char* exif;  // DateTimeOriginal; nullptr: no EXIF
    std::vector<S> sources;
    std::optional<WallTime> when;  // absent: no dated time
    // Rows set the source only where it is not the name.
    S source = S::name;
    // Without a dated time: the EXIF time of day kept for the daily window.
    std::optional<TimeOfDay> undated = std::nullopt;
  };
  // EXIF dates in 1970 and 1980 count as a reset clock and give way, while 1990 is kept. With EXIF
  // alone, a malformed text keeps its time of day as undated, while a 0000 year or a reset clock
  // gives no result.
  const Row rows[] = {
      // Placeholder or malformed dates: the name is asked.
      {"cam_20261105_1210.jpg", "0000:00:00 00:00:00", all, at(2026, 11, 5, 12, 10)},
      {"cam_20261105_1211.jpg", "2026-11-05 12:10:00", all, at(2026, 11, 5, 12, 11)},
      {"cam_20260228_0800.jpg", "2026:02:30 08:00:00", all, at(2026, 2, 28, 8, 0)},
      {"cam_20261105_1212.jpg", "2026:00:05 12:10:00", all, at(2026, 11, 5, 12, 12)},
      {"cam_20261105_1213.jpg", "2026:11:00 12:10:00", all, at(2026, 11, 5, 12, 13)},
      {"cam_20261105_1214.jpg", "2026:11:05 12:10:00", all, at(2026, 11, 5, 12, 10), S::exif},
      // A clock reset to its epoch after a flat battery.
      {"cam_20261105_1220.jpg", "1970:01:01 00:03:12", all, at(2026, 11, 5, 12, 20)},
      {"cam_20261105_1221.jpg", "1980:01:01 05:00:00", all, at(2026, 11, 5, 12, 21)},
      {"cam_20261105_1222.jpg", "1970:01:01 00:03:12", {S::exif}, std::nullopt},
      {"cam_20261105_1223.jpg", "1990:06:01 09:00:00", all, at(1990, 6, 1, 9, 0), S::exif},
      // EXIF alone: a placeholder is no time at all; a malformed date keeps
      // its time of day for the window.
      {"cam_20261105_1215.jpg", "0000:00:00 00:00:00", {S::exif}, std::nullopt},
      {"cam_20261105_1216.jpg", "0000:00:00 07:08:09", {S::exif}, std::nullopt},
      {"cam_20261105_1217.jpg", "0000-00-00 07:08:09", {S::exif}, std::nullopt},
      {"cam_20261105_1218.jpg", "2026-11-05 12:10:00", {S::exif}, std::nullopt, S::exif, hms(12, 10, 0)},
      {"cam_20261105_1219.jpg", "2026:02:30 00:00:00", {S::exif}, std::nullopt, S::exif, hms(0, 0, 0)},
      // No time in the name either: the file's date (set below to 2026-12-16 11:30).
      {"placeholder.jpg", "0000:00:00 00:00:00", all, at(2026, 12, 16, 11, 30), S::file},
      // A camera serial of ten digits beside the date is no Unix time.
      {"CAM1234567890_20261101_0810.jpg", nullptr, all, at(2026, 11, 1, 8, 10)},
      {unix_name, nullptr, all, at(2026, 12, 13, 12, 0)},
      // Date folders, the time in the file name.
      {"20261101/0810.jpg", nullptr, all, at(2026, 11, 1, 8, 10)},
      {"2026-11-02/081005.jpg", nullptr, all, at(2026, 11, 2, 8, 10, 5)},
      {"2026_11_03/08-10.jpg", nullptr, all, at(2026, 11, 3, 8, 10)},
      {"2026/11/04/08_10_05.jpg", nullptr, all, at(2026, 11, 4, 8, 10, 5)},
      {"20261105/" + std::to_string(noon) + ".jpg", nullptr, all, at(2026, 12, 13, 12, 0)},
      {"20261106/20261107_0900.jpg", nullptr, all, at(2026, 11, 7, 9, 0)},  // the name's own date wins
      {"20261108/0810.jpg", "2026:11:09 10:00:00", all, at(2026, 11, 9, 10, 0), S::exif},
      // Not a date folder with a time: the file's date.
      {"20261101/img_0810.jpg", nullptr, all, at(2026, 12, 16, 11, 30), S::file},
      {"20261131/0810.jpg", nullptr, all, at(2026, 12, 16, 11, 30), S::file},
      {"2026/13/01/0810.jpg", nullptr, all, at(2026, 12, 16, 11, 30), S::file},
      {"20261101/2460.jpg", nullptr, all, at(2026, 12, 16, 11, 30), S::file},
      {"cam/11/0810.jpg", nullptr, all, at(2026, 12, 16, 11, 30), S::file},
      {"x20261101/0810.jpg", nullptr, {S::exif, S::name}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path + " / " + (row.exif ? row.exif : "no EXIF"));
    // Rows whose path has folders need them before the image is written.
    std::filesystem::create_directories(std::filesystem::path(dir / row.path).parent_path());
    const std::string path = image_with_exif(dir, row.path, row.exif ? original(row.exif) : nullptr);
    // Every file gets the same modification time, so each row that falls back to the file source
    // expects 2026-12-16 11:30 local time.
    const auto file_time = static_cast<time_t>(unix_seconds_of(2026, 12, 16, 11, 30));
    const utimbuf times{file_time, file_time};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    const auto t = read_capture_time(path, row.sources);
    // t && t->when is true only for a result with a dated time, matching whether the row expects
    // one.
    ASSERT_EQ(t && t->when, row.when.has_value());
    if (!row.when) {
      // Without a dated time, a result may still exist holding only the EXIF time of day, and it
      // must exist exactly when the row names one.
      ASSERT_EQ(t.has_value(), row.undated.has_value());
      if (t) {
        EXPECT_EQ(t->time_of_day, *row.undated);
      }
      continue;
    }
    EXPECT_EQ(t->when, row.when);
    EXPECT_EQ(t->source, row.source);
    EXPECT_EQ(t->time_of_day, time_of_day_of(*row.when));
    // For the Unix-seconds name the moment must be those seconds themselves; every other row's
    // moment is its wall time read in the local zone.
    EXPECT_EQ(t->moment, row.path == unix_name ? noon : static_cast<long long>(local_moment(*row.when)));
  }
}

// The readers of names and EXIF values take any bytes: every prefix of
// texts that nearly parse, and bytes of every value.
TEST(CaptureTimeSources, NameAndExifReadersTakeAnyBytes) {
  // Every prefix of texts that nearly parse goes to both readers; only that they return is
  // checked.
  const std::string texts[] = {"2026/11/01/08-10-05.jpg", "20261101/0810.jpg",
                               "2026-11-01_08.09.10",     "1234567890",
                               "2026:11:01 08:09:10",     "99999999999999/9999.jpg"};
  for (const auto& text : texts) {
    for (std::size_t n = 0; n <= text.size(); ++n) {
      (void)capture_time_from_path(text.substr(0, n));
      (void)parse_exif_date_time(text.substr(0, n));
    }
  }
  std::string bytes;
  // All 256 byte values in order, NUL and bytes above 127 included.
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  // The name after the "/" holds "0123456789" alone between non-digits.
  const auto in_bytes = capture_time_from_path(bytes);
  ASSERT_TRUE(in_bytes);
  // The ten-digit run "0123456789" is read as Unix seconds, the leading zero leaving 123456789.
  EXPECT_EQ(in_bytes->unix_seconds, 123456789);
  EXPECT_EQ(parse_exif_date_time(bytes), std::nullopt);
  // The length 21 keeps the NUL after "2026" and all that follows in the string, where a plain
  // char pointer would stop. With the NUL in it the folder is no date folder.
  EXPECT_EQ(capture_time_from_path(std::string("2026\0/11/01/0810.jpg", 21)), std::nullopt);
}

}  // namespace
}  // namespace qc
