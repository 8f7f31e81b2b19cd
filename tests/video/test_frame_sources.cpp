// The frame sources against real files of each kind: JPEG with EXIF, DNG
// written with libtiff (with and without a JPEG preview), HEIC and AVIF
// made by heif-enc, recordings made by FFmpeg with and without a
// creation_time; and the broken ones of each kind.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/dng_file.h"
#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/image_scan.h"
#include "video/job_harness.h"
#include "video/sources/frame_source.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string jpeg_with_time(const std::string& path, const std::string& when, int width = 64,
                           int height = 48) {
  cv::Mat bgr(height, width, CV_8UC3, cv::Scalar(40, 90, 200));
  cv::imwrite(path, bgr);
  test::set_capture_time(path, when);
  return path;
}

std::vector<unsigned char> jpeg_bytes(int width, int height) {
  std::vector<unsigned char> bytes;
  cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(20, 60, 180)), bytes);
  return bytes;
}

std::string dng(const std::string& path, const std::string& when, bool preview) {
  test::DngContent content;
  content.width = 128;
  content.height = 96;
  content.date_time_original = when;
  if (preview) {
    content.preview_jpeg = jpeg_bytes(128, 96);
    content.preview_width = 128;
    content.preview_height = 96;
  }
  EXPECT_TRUE(test::write_dng(path, content));
  return path;
}

std::string heif(const std::string& folder, const std::string& name, const std::string& when, bool avif) {
  const std::string jpeg = jpeg_with_time(folder + "/" + name + ".src.jpeg", when);
  const std::string out = folder + "/" + name;
  std::vector<std::string> argv{QC_HEIF_ENC, "-q", "80", jpeg, "-o", out};
  if (avif) argv.insert(argv.begin() + 1, "-A");
  EXPECT_TRUE(test::succeeds(argv)) << name;
  fs::remove(jpeg);
  return out;
}

// A recording of `seconds` at 5 fps (320x240 unless `small`, then 64x48)
// with a keyframe every second, or as `keyframes` asks.
std::string recording(const std::string& path, double seconds, const std::string& created = "",
                      bool small = false, std::vector<std::string> keyframes = {"-g", "5"}) {
  std::vector<std::string> argv{test::ffmpeg_path(),
                                "-v",
                                "error",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                small ? "testsrc2=size=64x48:rate=5" : "testsrc2=size=320x240:rate=5",
                                "-t",
                                std::to_string(seconds),
                                "-pix_fmt",
                                "yuv420p"};
  argv.insert(argv.end(), keyframes.begin(), keyframes.end());
  if (!created.empty()) argv.insert(argv.end(), {"-metadata", "creation_time=" + created});
  argv.push_back(path);
  EXPECT_TRUE(test::succeeds(argv)) << path;
  return path;
}

// A Matroska recording whose creation time is a tag of text, as some
// recorders write it ("2026-11-05T13:00:00+0100"), not Matroska's own date.
std::string recording_with_text_creation_time(const std::string& path, const std::string& created) {
  // FFmpeg writes "creation_time" as the date it parses it to: another
  // name of the same length, renamed in the file.
  recording(path, 4, "", true, {"-g", "5", "-metadata", "creation_timx=" + created});
  std::string bytes = test::read_file(path);
  const auto at = bytes.find("CREATION_TIMX");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes[at + 12] = 'E';
  test::write_file(path, bytes);
  return path;
}

void set_modified(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const utimbuf times{::timegm(&tm), ::timegm(&tm)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// The reason a frame cannot be decoded; empty when it decodes.
std::string decode_error(const std::string& id, ImageSize scaled_to = {}) {
  try {
    decode_frame(id, scaled_to);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

std::string wall_text(const std::optional<CaptureTime>& t) {
  if (!t || !t->when) return "none";
  return format_wall_minutes(*t->when) + ":" + std::to_string(wall_second_of_day(*t->when) % 60);
}

struct Expected {
  std::string name;
  std::size_t frames;
  std::string first_time;  // wall_text of the first frame
  std::string last_time;
  ImageSize size;
  ImageSize asked;  // decode towards
  DecodeRoute route;
  ImageSize decoded;
};

class FrameSources : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TZ", "UTC", 1), ::tzset(); }
  TempDir dir;
};

TEST_F(FrameSources, EachKindGivesItsFramesTimesSizesAndRoute) {
  jpeg_with_time(dir / "a.jpg", "2026:11:05 07:00:00");
  dng(dir / "plain.DNG", "2026:11:05 08:00:00", false);
  dng(dir / "previewed.dng", "2026:11:05 09:00:00", true);
  heif(dir.path(), "phone.HEIC", "2026:11:05 10:00:00", false);
  heif(dir.path(), "phone.avif", "2026:11:05 11:00:00", true);
  recording(dir / "cam.mp4", 10, "2026-11-05T12:00:00Z");
  recording(dir / "dash_20261105_130000.MOV", 4);

  const std::vector<Expected> rows = {
      {"a.jpg", 1, "2026-11-05 07:00:0", "", {64, 48}, {}, DecodeRoute::decoded, {64, 48}},
      // No preview: a half-size decode when half is still large enough.
      {"plain.DNG", 1, "2026-11-05 08:00:0", "", {128, 96}, {60, 44}, DecodeRoute::half_size, {64, 48}},
      {"plain.DNG", 1, "2026-11-05 08:00:0", "", {128, 96}, {100, 75}, DecodeRoute::full_size, {128, 96}},
      {"previewed.dng", 1, "2026-11-05 09:00:0", "", {128, 96}, {100, 75}, DecodeRoute::preview, {128, 96}},
      {"phone.HEIC", 1, "2026-11-05 10:00:0", "", {64, 48}, {}, DecodeRoute::decoded, {64, 48}},
      {"phone.avif", 1, "2026-11-05 11:00:0", "", {64, 48}, {}, DecodeRoute::decoded, {64, 48}},
      // One frame per 2 s of recording, keyframes only (one a second).
      {"cam.mp4",
       5,
       "2026-11-05 12:00:0",
       "2026-11-05 12:00:8",
       {320, 240},
       {160, 120},
       DecodeRoute::keyframe,
       {160, 120}},
      // No creation_time: the start is the time in the name.
      {"dash_20261105_130000.MOV",
       2,
       "2026-11-05 13:00:0",
       "2026-11-05 13:00:2",
       {320, 240},
       {},
       DecodeRoute::keyframe,
       {320, 240}},
  };
  for (const Expected& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir / r.name;
    const FrameSource& source = source_of(path);
    const std::vector<std::string> frames = source.frames(path, FrameListing{2});
    ASSERT_EQ(frames.size(), r.frames);
    const std::vector<TimeSource> sources{TimeSource::exif, TimeSource::name};
    EXPECT_EQ(wall_text(source.capture_time(frames.front(), sources)), r.first_time);
    if (!r.last_time.empty()) {
      EXPECT_EQ(wall_text(source.capture_time(frames.back(), sources)), r.last_time);
    }
    const ImageSize size = frame_size(frames.back());
    EXPECT_EQ(size.width, r.size.width);
    EXPECT_EQ(size.height, r.size.height);
    const DecodedFrame frame = decode_frame(frames.back(), r.asked);
    EXPECT_EQ(frame.route, r.route);
    EXPECT_EQ(frame.rgb.cols, r.decoded.width);
    EXPECT_EQ(frame.rgb.rows, r.decoded.height);
    EXPECT_EQ(frame.rgb.type(), CV_8UC3);
  }
  // The DNGs' scene is red over green over blue, in the camera's white
  // balance: red comes out strongest.
  const cv::Scalar mean = cv::mean(decode_frame(dir / "plain.DNG").rgb);
  EXPECT_GT(mean[0], mean[1]);
  EXPECT_GT(mean[1], mean[2]);
}

TEST_F(FrameSources, RecordingsTakeEveryFrameWhenFramesAreCloserThanKeyframes) {
  const std::string path = recording(dir / "cam.mkv", 3, "2026-11-05T12:00:00Z");
  const std::vector<std::string> frames = source_of(path).frames(path, FrameListing{0.4});
  ASSERT_EQ(frames.size(), 8u);  // 0, 0.4, ... 2.8
  const DecodedFrame frame = decode_frame(frames[3]);
  EXPECT_EQ(frame.route, DecodeRoute::any_frame);
  EXPECT_EQ(frame_display_name(frames[3]), "cam.mkv at 0:00:01");
}

TEST_F(FrameSources, RecordingsTakeTheirStartFromTheSourcesAskedInOrder) {
  // Its own creation time 12:00, 09:00 in its name, last changed 4 s
  // (its length) after 15:00.
  const std::string both = recording(dir / "cam_20261105_090000.mp4", 4, "2026-11-05T12:00:00Z");
  set_modified(both, 2026, 11, 5, 15, 0, 4);
  const std::string plain = recording(dir / "plain.mp4", 4);
  set_modified(plain, 2026, 11, 5, 16, 0, 4);
  const std::string plus = recording_with_text_creation_time(dir / "plus.mkv", "2026-11-05T13:00:00+0100");
  const std::string colon = recording_with_text_creation_time(dir / "colon.mkv", "2026-11-05T03:30:00-05:30");
  const std::string hours = recording_with_text_creation_time(dir / "hours.mkv", "2026-11-05T14:00:00.5+02");

  using S = TimeSource;
  struct Row {
    std::string path;
    std::vector<S> sources;
    std::string second_frame;  // wall_text of the frame 2 s in
    S source;
  };
  const std::vector<Row> rows = {
      {both, {S::exif, S::name, S::file}, "2026-11-05 12:00:2", S::exif},
      {both, {S::name, S::exif}, "2026-11-05 09:00:2", S::name},
      {both, {S::file}, "2026-11-05 15:00:2", S::file},
      {plain, {S::exif, S::name}, "none", S::exif},
      {plain, {S::exif, S::name, S::file}, "2026-11-05 16:00:2", S::file},
      // A creation time with its zone's offset is that much earlier in UTC.
      {plus, {S::exif}, "2026-11-05 12:00:2", S::exif},
      {colon, {S::exif}, "2026-11-05 09:00:2", S::exif},
      {hours, {S::exif}, "2026-11-05 12:00:2", S::exif},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path + " " + time_sources_text(r.sources));
    const std::vector<std::string> frames = source_of(r.path).frames(r.path, FrameListing{2});
    ASSERT_EQ(frames.size(), 2u);
    const auto t = source_of(r.path).capture_time(frames[1], r.sources);
    EXPECT_EQ(wall_text(t), r.second_frame);
    if (t) {
      EXPECT_EQ(t->source, r.source);
    }
  }
}

// Each frame comes from where it lies in the recording, read back from the
// decoder, not from the keyframe spacing of its start nor its declared
// length: past the keyframes the frame is decoded at its time, and past the
// real end it is an error of its own, never another frame again.
TEST_F(FrameSources, RecordingFramesComeFromTheirOwnTime) {
  // Keyframes every second up to 37 s, then none (after the 35 s probed).
  const std::string late =
      recording(dir / "late.mp4", 46, "", true,
                {"-g", "1000", "-sc_threshold", "0", "-force_key_frames", "expr:lt(t,37)*eq(mod(n,5),0)"});
  // A file cut short: its header still says 10 s.
  const std::string cut = recording(dir / "cut.mkv", 10, "", true);
  fs::resize_file(cut, fs::file_size(cut) * 45 / 100);
  // An MPEG-TS with a keyframe every 2 s: its seek lands on the keyframe
  // after the time, and finds nothing in the last 2 s.
  const std::string ts = recording(dir / "end.ts", 12, "", true, {"-g", "10"});

  struct Row {
    std::string path;
    double every;
    double at;  // the frame's time
    DecodeRoute route;
    std::string error;  // the start of the reason; empty: decodes
  };
  const std::vector<Row> rows = {
      // The keyframe at 32 s stands for the frame at 32.5 s.
      {late, 2.5, 32.5, DecodeRoute::keyframe, ""},
      {late, 2, 36, DecodeRoute::keyframe, ""},
      {late, 2, 40, DecodeRoute::any_frame, ""},
      {late, 2, 42, DecodeRoute::any_frame, ""},
      {late, 2, 44, DecodeRoute::any_frame, ""},
      {cut, 2, 2, DecodeRoute::keyframe, ""},
      {cut, 2, 6, {}, "past the end of the recording at 0:00:0"},
      {cut, 2, 8, {}, "past the end of the recording at 0:00:0"},
      {ts, 0.4, 2.4, DecodeRoute::any_frame, ""},
      {ts, 0.4, 2.8, DecodeRoute::any_frame, ""},
      {ts, 0.4, 11.2, DecodeRoute::any_frame, ""},
      {ts, 0.4, 11.6, DecodeRoute::any_frame, ""},
  };
  std::map<std::string, cv::Mat> previous;  // per file, its last frame decoded
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path + " at " + std::to_string(r.at));
    const std::vector<std::string> frames = source_of(r.path).frames(r.path, FrameListing{r.every});
    const auto id = std::find_if(frames.begin(), frames.end(), [&](const std::string& f) {
      return parse_frame_id(f).at_ms == std::llround(r.at * 1000);
    });
    ASSERT_NE(id, frames.end());
    if (!r.error.empty()) {
      EXPECT_TRUE(decode_error(*id).starts_with(r.error)) << decode_error(*id);
      continue;
    }
    const DecodedFrame frame = decode_frame(*id);
    EXPECT_EQ(frame.route, r.route);
    // testsrc2 moves every frame: a copy of the frame before is a fault.
    if (previous.count(r.path)) {
      EXPECT_GT(cv::norm(frame.rgb, previous[r.path], cv::NORM_L1), 0);
    }
    previous[r.path] = frame.rgb;
  }

  // A camera that changed its picture size mid-recording (segments joined):
  // the later pictures come scaled to the header's size, not cut to its
  // byte count.
  const std::string small_part = recording(dir / "small.ts", 4, "", true);
  const std::string big_part = recording(dir / "big.ts", 4, "", false, {"-g", "5", "-output_ts_offset", "4"});
  const std::string joined = dir / "joined.ts";
  test::write_file(joined, test::read_file(small_part) + test::read_file(big_part));
  const auto frame_at = [](const std::string& path, double at) {
    for (const std::string& f : source_of(path).frames(path, FrameListing{1}))
      if (parse_frame_id(f).at_ms == std::llround(at * 1000)) return decode_frame(f);
    ADD_FAILURE() << path << " has no frame at " << at;
    return DecodedFrame{};
  };
  const DecodedFrame later = frame_at(joined, 6);
  ASSERT_EQ(later.rgb.size(), cv::Size(64, 48));
  // Like one of the larger part's pictures (where the joined timeline puts
  // it depends on the parts' start times), where bytes cut to the header's
  // size give stripes.
  double nearest = 255;
  for (const std::string& f : source_of(big_part).frames(big_part, FrameListing{0.2})) {
    cv::Mat expected;
    cv::resize(decode_frame(f).rgb, expected, later.rgb.size(), 0, 0, cv::INTER_AREA);
    nearest = std::min(
        nearest, cv::norm(later.rgb, expected, cv::NORM_L1) / static_cast<double>(expected.total() * 3));
  }
  EXPECT_LT(nearest, 8.0);
}

// Date folders give every day the same file names: the log names the path
// below the source folder that holds the file.
TEST(FrameDisplayName, NamesThePathBelowTheSourceFolder) {
  struct Case {
    std::string id;
    std::vector<std::string> folders;
    std::string name;
  };
  const Case cases[] = {
      {"/cam/20261101/1200.jpg", {"/cam"}, "20261101/1200.jpg"},
      {"/cam/20261101/1200.jpg", {"/cam/"}, "20261101/1200.jpg"},
      {"/cam/2026/11/01/1200.jpg", {"/other", "/cam"}, "2026/11/01/1200.jpg"},
      {"/cam/1200.jpg", {"/cam"}, "1200.jpg"},
      // Not below any source folder, or below one only by its name's start.
      {"/cam2/20261101/1200.jpg", {"/cam"}, "1200.jpg"},
      {"/cam/20261101/1200.jpg", {}, "1200.jpg"},
      {recording_frame_id("/cam/20261101/clip.mkv", 61000), {"/cam"}, "20261101/clip.mkv at 0:01:01"},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_display_name(c.id, c.folders), c.name) << c.id;
}

TEST_F(FrameSources, BrokenFilesFailAloneWithTheirReason) {
  // A DNG cut short (its directory, written last, is lost with the data).
  const std::string cut = dng(dir / "cut.dng", "2026:11:05 08:00:00", false);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  // One cut inside its picture data, its directory (written first) whole.
  const std::string cut_data = dir / "cut_data.dng";
  {
    test::DngContent content;
    content.directory_first = true;
    ASSERT_TRUE(test::write_dng(cut_data, content));
    fs::resize_file(cut_data, fs::file_size(cut_data) * 3 / 4);
  }
  // A JPEG named as a recording.
  const std::string picture = dir / "picture.mp4";
  const std::vector<unsigned char> jpeg = jpeg_bytes(64, 48);
  test::write_file(picture, std::string(jpeg.begin(), jpeg.end()));
  // A HEIC whose boxes hold no image.
  const std::string empty_heic = dir / "empty.heic";
  test::write_file(empty_heic, std::string("\0\0\0\x18"
                                           "ftypheic\0\0\0\0mif1heic",
                                           24));
  // A HEIC cut inside its picture data (libheif's reason ends in a line break).
  const std::string cut_heic = heif(dir.path(), "cut.heic", "2026:11:05 10:00:00", false);
  fs::resize_file(cut_heic, test::read_file(cut_heic).find("mdat") + 20);
  // A recording with sound only, and one of no time at all.
  const std::string sound = dir / "sound.mp4";
  ASSERT_TRUE(
      test::succeeds({test::ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i", "sine", "-t", "1", sound}));
  const std::string zero = dir / "zero.mp4";
  ASSERT_TRUE(test::succeeds({test::ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48",
                              "-frames:v", "0", zero}));
  const std::string not_raw = dir / "text.nef";
  test::write_file(not_raw, "not a raw file at all");
  // A damaged header that declares 10^12 s: its frames are never listed.
  const std::string forged = recording(dir / "forged.mkv", 2);
  {
    std::string bytes = test::read_file(forged);
    const auto at = bytes.find(std::string("\x44\x89\x88", 3));  // Duration, an 8-byte float
    ASSERT_NE(at, std::string::npos);
    const std::string ms_1e15("\x43\x0c\x6b\xf5\x26\x34\x00\x00", 8);  // 1e15, big-endian
    bytes.replace(at + 3, 8, ms_1e15);
    test::write_file(forged, bytes);
  }

  const std::vector<std::pair<std::string, std::string>> rows = {
      {cut, ""},
      {cut_data, "is cut short: its picture data ends past the end of the file"},
      {empty_heic, ""},
      {cut_heic, "data outside of file bounds"},
      {sound, "has no video stream"},
      {zero, ""},
      {picture, "is not a recording: it holds a single picture"},
      {not_raw, "cannot be read as a RAW: "},
      {forged, "more than the 7 days a recording may last"},
  };
  for (const auto& [path, reason] : rows) {
    SCOPED_TRACE(path);
    // Its one frame id is the file itself, so the frame loop says why.
    const std::vector<std::string> frames = source_of(path).frames(path, FrameListing{});
    ASSERT_EQ(frames, std::vector<std::string>{path});
    try {
      decode_frame(path, {32, 24});
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(reason), std::string::npos) << what;
      // One line for the log, whatever the library wrote.
      EXPECT_EQ(what.find_first_of("\r\n"), std::string::npos) << what;
      EXPECT_FALSE(what.empty() || what.back() == ' ') << what;
    }
  }
}

TEST_F(FrameSources, TheScanTakesEveryKindInAnyLetterCase) {
  for (const char* name : {"a.jpg", "b.Dng", "c.CR3", "d.heic", "e.AVIF", "f.Mp4", "g.ts", "h.Jpg", ".i.mov",
                           "j.txt", "k.mp4.part"})
    test::write_file(dir / name, "x");
  const FolderScan scan = scan_source_folders({dir.path()});
  std::vector<std::string> found = scan.images;
  sort_by_code_point(found);
  std::vector<std::string> expected;
  for (const char* name : {"a.jpg", "b.Dng", "c.CR3", "d.heic", "e.AVIF", "f.Mp4", "g.ts"})
    expected.push_back(dir / name);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(scan.left_out, 1);  // h.Jpg, as before
}

using MixedFolderJob = test::JobTest;

// Every kind in one folder makes one video, in capture-time order, and the
// log says what each kind gave.
TEST_F(MixedFolderJob, EveryKindBecomesFramesInCaptureTimeOrder) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::string in = folder("mixed");
  jpeg_with_time(in + "/a.jpg", "2026:11:05 09:00:00");
  dng(in + "/b.dng", "2026:11:05 07:00:00", true);
  heif(in, "c.heic", "2026:11:05 08:00:00", false);
  recording(in + "/d.mp4", 4, "2026-11-05T10:00:00Z");
  test::write_file(in + "/e.cr2", "not a raw file");
  job.state.vid_source_folders.append(in);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  job.adjust_request = [](SynthesisRequest& r) {
    r.every_seconds = 2;
    r.order_by_time = true;
    r.stamp_format = "%H:%M:%S";
  };

  job.run_and_drain();

  EXPECT_EQ(job.result().frames_written, 5);
  EXPECT_EQ(job.result().images_failed, 1);
  EXPECT_EQ(test::decoded_frame_count(out), 5);
  const auto has = [&](const std::string& event) {
    return std::find(job.events.begin(), job.events.end(), event) != job.events.end();
  };
  // The DNG, taken first, sizes the frames: its preview serves.
  EXPECT_TRUE(has("log Output: 128x96 | Filter: OFF - OFF"));
  EXPECT_TRUE(has("log Images: 1 JPEG, 2 RAW (1 from previews), 1 HEIF, 1 recordings → 6 frames"));
  EXPECT_EQ(job.events_starting("log Error: e.cr2 - ").size(), 1u);
}

// The job's line of capture times counts each frame of a recording under
// the source its time came from.
TEST_F(MixedFolderJob, RecordingFramesCountUnderTheSourceOfTheirTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::string in = folder("clips");
  recording(in + "/created.mp4", 4, "2026-11-05T10:00:00Z", true);
  recording(in + "/cam_20261105_110000.mp4", 4, "", true);
  job.state.vid_source_folders.append(in);
  using S = TimeSource;
  const std::vector<std::pair<std::vector<S>, std::string>> rows = {
      {{S::exif, S::name}, "log Capture times: EXIF 2, file name 2, none 0"},
      {{S::file}, "log Capture times: file date 4, none 0"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [sources, line] = rows[i];
    SCOPED_TRACE(line);
    job.settings.vid_save_path.set(dir / ("out" + std::to_string(i) + ".mp4"));
    job.adjust_request = [&sources](SynthesisRequest& r) {
      r.every_seconds = 2;
      r.time_from = sources;
    };
    job.run_and_drain();
    EXPECT_EQ(job.events_starting("log Capture times").back(), line);
  }
}

}  // namespace
}  // namespace qc
