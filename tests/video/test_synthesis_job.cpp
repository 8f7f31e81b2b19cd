/*
 * Tests for the job that turns images from source folders into an H.264 video. Each test writes
 * images into fresh folders from `folder()`, points the harness's `state` and `settings` at them,
 * and runs the job. `run_and_drain()` runs it and delivers its posted events. `run()` with
 * `run_posts_at_once` lets a test act inside a status update on the worker's side. The tests
 * compare the recorded event strings and the `SynthesisResult`, then decode the output with the
 * ffmpeg and ffprobe helpers to check frame count, mean levels, colour tags, sharpness and shape.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/catalogue.h"
#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/image_prefetch.h"
#include "video/job_harness.h"
#include "video/textured_frames.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using test::decoded_frame_count;
using test::frame_levels;
using test::JobHarness;
using test::set_capture_time;
using test::TempDir;
using test::write_grey_image;

using SynthesisJobTest = test::JobTest;

// Compares per-frame mean grey levels within 6 levels, to allow for encoding loss.
void expect_levels(const std::vector<double>& got, const std::vector<double>& expected) {
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter vector.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 6.0) << "frame " << i;
}

// Noise compresses badly, so a cut file still holds a header and some rows.
void write_cut_noise_image(const std::string& path, double kept_share) {
  cv::Mat noise(48, 64, CV_8UC3);
  // Random values give a PNG or JPEG that stays large, so the cut below still leaves whole rows in
  // the file.
  cv::randu(noise, 0, 255);
  cv::imwrite(path, noise);
  // Truncates the written file to a share of its size: with 0.6, a 10000-byte file keeps its first
  // 6000 bytes.
  fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) * kept_share));
}

// Frames must come out ordered by full path across all folders, not in the order the folders were
// added. Only the exact extensions .jpg, .jpeg, .png, .JPG and .PNG are read. Hidden files are
// passed over without being counted.
TEST_F(SynthesisJobTest, SortsAllFoldersByPathAndMatchesTheFivePatternsOnly) {
  // Listed first, but its paths sort after the second folder's; its name
  // would match the sibling "b x1" if it were read as a pattern.
  const std::string later = folder("b [x]?*");
  const std::string sooner = folder("a first");
  const std::vector<std::pair<std::string, int>> later_files = {
      {"a.jpg", 100},  {"b.JPG", 130}, {"c.png", 160},  {"d.PNG", 190},
      {"e.jpeg", 220}, {"f.Jpg", 250}, {"g.JPEG", 250}, {".h.jpg", 250}};
  for (const auto& [name, level] : later_files) write_grey_image(later + "/" + name, level);
  // Written y before x: the frame order below (40 then 70) shows that names are sorted, not taken
  // in write order.
  write_grey_image(sooner + "/y.png", 70);
  write_grey_image(sooner + "/x.jpg", 40);
  // This folder is never added; an image from it in the output would mean the bracketed folder
  // name was expanded as a glob.
  write_grey_image(folder("b x1") + "/a.jpg", 250);
  job.state.vid_source_folders.append(later);
  job.state.vid_source_folders.append(sooner);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);

  job.run_and_drain();

  // The five lines before "range" are fixed for a run. Status lines read image index / total /
  // frames written so far, and come at indices 0 and 5. The length is 7 frames at the 10/1 frame
  // rate probed below, giving 0.7 s.
  EXPECT_EQ(job.events,
            (std::vector<std::string>{
                "log Scanning all folders...",
                // f.Jpg and g.JPEG, not .h.jpg
                "log Left out 2 image files: only the extensions .jpg, .jpeg, .png, .JPG and .PNG are "
                "read (not .JPEG, .Jpg and the like)",
                "log Found 7 images, starting process...",
                "log Capture times: EXIF 0, none 7",
                "log Output: 64x48 | Filter: OFF - OFF",
                "range 7",
                "status 0/7/1",
                "status 5/7/6",
                "log Operation done! Synthesized 7 frames. Saved to: " + out,
                "log Frames: 7 | Dropped by window: 0 | Failed: 0 | Length: 0.7 s",
                "finished completed",
            }));
  const SynthesisResult& result = job.result();
  EXPECT_EQ(result.frames_written, 7);
  EXPECT_EQ(result.total_images, 7);
  EXPECT_EQ(result.last_index, 6);
  EXPECT_EQ(result.images_filtered + result.images_failed, 0);
  EXPECT_DOUBLE_EQ(result.video_seconds, 0.7);
  EXPECT_EQ(result.output_path, out);
  // The sooner folder's x.jpg (40) and y.png (70) come first, then a to e of the later folder.
  expect_levels(frame_levels(out, 64, 48), {40, 70, 100, 130, 160, 190, 220});
  EXPECT_EQ(test::probe(out, "v", "stream=codec_name,width,height,r_frame_rate"),
            (std::vector<std::string>{"h264", "64", "48", "10/1"}));
  EXPECT_FALSE(job.state.is_vid_running);
  EXPECT_FALSE(job.state.vid_worker_active);
}

// A file that is not an image at all logs one error with its name and reason, and costs its frame.
// Truncated files still decode and are written.
TEST_F(SynthesisJobTest, UnreadableImageCostsOneLineAndOneFrameWhileCutImagesAreUsed) {
  const std::string src = folder("src");
  write_grey_image(src + "/a.jpg", 50);
  write_cut_noise_image(src + "/b.jpg", 0.6);
  test::write_file(src + "/c.jpg", "this is no image at all");
  write_cut_noise_image(src + "/d.png", 0.6);
  write_grey_image(src + "/e.jpg", 150);
  write_grey_image(src + "/f.jpg", 200);
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);

  job.run_and_drain();

  const auto errors = job.events_starting("log Error: ");
  ASSERT_EQ(errors.size(), 1u);
  // rfind at 0 is a starts-with test; the next check requires a non-empty reason after the name.
  EXPECT_EQ(errors[0].rfind("log Error: c.jpg - ", 0), 0u) << errors[0];
  EXPECT_GT(errors[0].size(), std::string("log Error: c.jpg - ").size());
  // "5/6/5": after image index 5, five frames were written, because c.jpg failed.
  EXPECT_EQ(job.events_starting("status"), (std::vector<std::string>{"status 0/6/1", "status 5/6/5"}));
  EXPECT_EQ(job.events_starting("log Operation done!"),
            (std::vector<std::string>{"log Operation done! Synthesized 5 frames. Saved to: " + out}));
  EXPECT_EQ(decoded_frame_count(out), 5);
  EXPECT_EQ(job.result().frames_written, 5);
  EXPECT_EQ(job.result().images_failed, 1);
  EXPECT_EQ(job.result().images_filtered, 0);
}

// The window is inclusive at both ends: c at exactly 08:00:00 and e at exactly 18:00:00 are kept.
// a, one second early, and d, one second late, are dropped. b has no capture time and is kept.
TEST_F(SynthesisJobTest, FilterKeepsImagesInsideTheWindowOrWithoutCaptureTime) {
  const std::string src = folder("src");
  // The first image is filtered out: the first kept one fixes the size.
  write_grey_image(src + "/a.jpg", 30, 80, 60);
  set_capture_time(src + "/a.jpg", "2024:05:01 07:59:59");
  write_grey_image(src + "/b.jpg", 60);  // no EXIF at all
  write_grey_image(src + "/c.jpg", 90);
  set_capture_time(src + "/c.jpg", "2024:05:01 08:00:00");
  write_grey_image(src + "/d.jpg", 120);
  set_capture_time(src + "/d.jpg", "2024:05:01 18:00:01");
  write_grey_image(src + "/e.png", 150);
  set_capture_time(src + "/e.png", "2024:05:01 18:00:00");
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  job.settings.filter_enable.set(true);
  // Only the start is set; the "Output" line shows the end as 18:00:00 and the start normalised to
  // 08:00:00.
  job.settings.filter_start.set("8:00");

  job.run_and_drain();

  EXPECT_EQ(job.events_starting("log Output"),
            (std::vector<std::string>{"log Output: 64x48 | Filter: 08:00:00 - 18:00:00"}));
  // At index 0 the image was filtered out, so zero frames had been written.
  EXPECT_EQ(job.events_starting("status"), (std::vector<std::string>{"status 0/5/0"}));
  expect_levels(frame_levels(out, 64, 48), {60, 90, 150});
  EXPECT_EQ(job.result().images_filtered, 2);
  EXPECT_EQ(job.result().frames_written, 3);

  // A malformed window turns the filter off for the run, and says so.
  JobHarness again;
  again.state.vid_source_folders.append(src);
  again.settings.vid_save_path.set(out);
  again.settings.filter_enable.set(true);
  // An hour of 25 is out of range, so the whole filter is switched off. All five images are then
  // kept, and the 80x60 a.jpg now sets the size.
  again.settings.filter_end.set("25:00");
  again.run_and_drain();
  EXPECT_EQ(again.events_starting("log Time format error").size(), 1u);
  EXPECT_EQ(again.events_starting("log Output"),
            (std::vector<std::string>{"log Output: 80x60 | Filter: OFF - OFF"}));
  EXPECT_EQ(decoded_frame_count(out), 5);
}

// With every image outside the window, status updates come every twentieth image. The job ends as
// "no_frames", and the save path is never created.
TEST_F(SynthesisJobTest, AllImagesFilteredOutGiveAnUpdateEveryTwentiethAndNoVideo) {
  const std::string src = folder("src");
  for (int i = 0; i < 25; ++i) {
    // Names a.jpg to y.jpg, so path order matches the loop.
    const std::string path = src + "/" + std::string(1, static_cast<char>('a' + i)) + ".jpg";
    write_grey_image(path, 100);
    // 03:00 lies outside the window this run uses.
    set_capture_time(path, "2024:05:01 03:00:00");
  }
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  job.settings.filter_enable.set(true);

  job.run_and_drain();

  EXPECT_EQ(job.events_starting("status"), (std::vector<std::string>{"status 0/25/0", "status 20/25/0"}));
  // Nothing to save: said so, with the figures that tell why, and no file made.
  EXPECT_EQ(job.events_starting("log Execution Error: "),
            (std::vector<std::string>{"log Execution Error: No frame was written; " + out +
                                      " was left as it was"}));
  EXPECT_EQ(job.events_starting("log Frames:"),
            (std::vector<std::string>{"log Frames: 0 | Dropped by window: 25 | Failed: 0 | Length: 0.0 s"}));
  EXPECT_TRUE(job.events_starting("log Operation done!").empty());
  EXPECT_EQ(job.events.back(), "finished no_frames");
  EXPECT_EQ(job.result().frames_written, 0);
  EXPECT_EQ(job.result().images_filtered, 25);
  // Every image was visited, so the last index is 24 even though nothing was written.
  EXPECT_EQ(job.result().last_index, 24);
  EXPECT_FALSE(fs::exists(out));
}

// Image 0 is bright, the next `gap` images are filtered out, the last one is
// dark. A deflicker that saw image 0 pulls the dark frame halfway up; a fresh
// one leaves it as it is.
void use_both_processors(Settings& settings, bool look_ahead) {
  settings.vid_deflicker.set(true);
  settings.vid_stabilize.set(true);
  settings.vid_look_ahead.set(look_ahead);
}

// With look-ahead smoothing a renewal also cuts the windows at the gap: the
// frames before it are written with windows that end there, and those after
// it start windows of their own.
TEST_F(SynthesisJobTest, MoreThanTenFilteredInARowRenewTheProcessors) {
  // Each row is one folder. It holds `kept` bright (200) images without a capture time, then `gap`
  // images filtered out at 23:00, then `kept` dark (60) images. "a0*" < "a1*"/"a2*" < "b*" keeps
  // that order after sorting.
  struct Row {
    int gap;
    bool look_ahead;
    // Three with look-ahead, so the centred windows have frames on both sides of the gap.
    int kept;  // on either side of the gap
    bool renewed;
  };
  for (const Row row :
       {Row{10, false, 1, false}, Row{11, false, 1, true}, Row{10, true, 3, false}, Row{11, true, 3, true}}) {
    SCOPED_TRACE(std::to_string(row.gap) + (row.look_ahead ? " look-ahead" : " trailing"));
    const std::string src = folder("gap" + std::to_string(row.gap) + (row.look_ahead ? "l" : "t"));
    for (int i = 0; i < row.kept; ++i) write_grey_image(src + "/a0" + std::to_string(i) + ".jpg", 200);
    for (int i = 1; i <= row.gap; ++i) {
      const std::string path = src + "/a" + std::to_string(10 + i) + ".jpg";
      write_grey_image(path, 200);
      set_capture_time(path, "2024:05:01 23:00:00");
    }
    for (int i = 0; i < row.kept; ++i) write_grey_image(src + "/b" + std::to_string(i) + ".jpg", 60);
    JobHarness run;
    run.state.vid_source_folders.append(src);
    const std::string out = src + ".mp4";
    run.settings.vid_save_path.set(out);
    run.settings.filter_enable.set(true);
    use_both_processors(run.settings, row.look_ahead);
    run.run_and_drain();

    const auto levels = frame_levels(out, 64, 48);
    // Only the bright and dark runs are written; the gap images never become frames.
    ASSERT_EQ(levels.size(), 2u * static_cast<std::size_t>(row.kept));
    const auto first_after = static_cast<std::size_t>(row.kept);
    // Renewed: neither side is pulled toward the other, so both frames stay near their own levels.
    if (row.renewed) {
      EXPECT_NEAR(levels[first_after - 1], 200, 8);
      EXPECT_NEAR(levels[first_after], 60, 8);
    } else {
      // Not renewed: the first dark frame is pulled above 100. With look-ahead, the last bright
      // frame has already seen the dark ones and drops below 180.
      EXPECT_LT(levels[first_after - 1], row.look_ahead ? 180 : 210);
      EXPECT_GT(levels[first_after], 100);
    }
  }
}

// A stop requested between images ends the job as "stopped". The frames written so far, 0 to 5, go
// to a playable file with the usual summary lines.
TEST_F(SynthesisJobTest, StopBetweenImagesKeepsWhatWasWrittenInAPlayableFile) {
  const std::string src = folder("src");
  // Levels 20, 40, ..., 180, so the decoded levels show exactly which images were written.
  for (int i = 0; i < 9; ++i) write_grey_image(src + "/" + std::to_string(i) + ".jpg", 20 + 20 * i);
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  // The update after image 5 is shown while image 6 has not been started.
  job.run_posts_at_once = true;
  job.on_status = [&](int current, int, int) {
    // `job.job` is the job inside the harness; the stop lands before image 6 is read.
    if (current == 5) job.job.request_stop();
  };

  job.run();

  // Skips the five fixed lines from "Scanning" to "range", which carry no "Left out" line here.
  EXPECT_EQ(std::vector<std::string>(job.events.begin() + 5, job.events.end()),
            (std::vector<std::string>{
                "status 0/9/1",
                "status 5/9/6",
                "log User stopped synthesis. Saving completed part...",
                "log Operation done! Synthesized 6 frames. Saved to: " + out,
                "log Frames: 6 | Dropped by window: 0 | Failed: 0 | Length: 0.6 s",
                "finished stopped",
            }));
  EXPECT_EQ(job.result().frames_written, 6);
  EXPECT_EQ(job.result().last_index, 5);
  EXPECT_EQ(job.result().total_images, 9);
  expect_levels(frame_levels(out, 64, 48), {20, 40, 60, 80, 100, 120});
  EXPECT_FALSE(job.state.vid_worker_active);
}

// Look-ahead smoothing holds frames back until it has seen the ones after
// them; the end of the images, and a stop, write the held ones too. A steady
// brightness ramp passes the centred deflicker unchanged.
TEST_F(SynthesisJobTest, LookAheadWritesTheHeldFramesAtTheEndAndAtAStop) {
  // Three rows: 30 images run to the end; 5 images are fewer than the held frames, so all come out
  // only at the end; 12 images stopped at index 5 write 6 frames.
  struct Row {
    int images;
    int stop_after;  // -1: none
    int written;
  };
  for (const Row row : {Row{30, -1, 30}, Row{5, -1, 5}, Row{12, 5, 6}}) {
    SCOPED_TRACE(std::to_string(row.images) + " images, stop after " + std::to_string(row.stop_after));
    const std::string src = folder("ramp" + std::to_string(row.images));
    std::vector<double> ramp;
    for (int i = 0; i < row.images; ++i) {
      ramp.push_back(40 + 5 * i);
      // Zero-padded names keep path order equal to the ramp order past index 9.
      write_grey_image(src + "/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg", 40 + 5 * i);
    }
    JobHarness run;
    run.state.vid_source_folders.append(src);
    const std::string out = src + ".mp4";
    run.settings.vid_save_path.set(out);
    use_both_processors(run.settings, true);
    run.run_posts_at_once = true;
    // The row with a stop_after of -1 never matches a status index, so the run goes to the end.
    run.on_status = [&](int current, int, int) {
      if (current == row.stop_after) run.job.request_stop();
    };
    run.run();

    // The stabilizer holds 15 frames and the deflicker 7: each update counts
    // the frames 22 images back, or fewer by the frames still in the
    // workers' hands (at most their number + 2).
    const int in_work = static_cast<int>(read_ahead_depth()) + 2;
    std::vector<std::string> statuses;
    // Expected updates every fifth index, up to and including the stop index: for 12 images
    // stopped at 5, that is 0 and 5.
    for (int i = 0; i < row.images && i <= (row.stop_after < 0 ? row.images : row.stop_after); i += 5)
      statuses.push_back("status " + std::to_string(i) + "/" + std::to_string(row.images) + "/");
    const std::vector<std::string> seen = run.events_starting("status");
    ASSERT_EQ(seen.size(), statuses.size());
    for (std::size_t k = 0; k < seen.size(); ++k) {
      const int i = static_cast<int>(k) * 5;
      ASSERT_EQ(seen[k].rfind(statuses[k], 0), 0U) << seen[k];
      const int written = std::stoi(seen[k].substr(statuses[k].size()));
      // At index 25 of 30, at most 25 + 1 - 22 = 4 frames can be written; below index 21 the bound
      // is 0.
      EXPECT_LE(written, std::max(0, i + 1 - 22)) << seen[k];
      EXPECT_GE(written, std::max(0, i + 1 - 22 - in_work)) << seen[k];
    }
    EXPECT_EQ(run.events_starting("log Operation done!"),
              (std::vector<std::string>{"log Operation done! Synthesized " + std::to_string(row.written) +
                                        " frames. Saved to: " + out}));
    EXPECT_EQ(run.result().frames_written, row.written);
    EXPECT_EQ(decoded_frame_count(out), row.written);
    // A stop keeps only the first frames of the ramp, so the expected levels are cut to match.
    ramp.resize(static_cast<std::size_t>(row.written));
    expect_levels(frame_levels(out, 64, 48), ramp);
  }
}

// A music file adds an audio stream to the saved video. The intermediate "<name>_temp.mp4" beside
// it is removed afterwards.
TEST_F(SynthesisJobTest, MusicIsMergedIntoTheFinalFile) {
  const std::string src = folder("src");
  for (int i = 0; i < 3; ++i) write_grey_image(src + "/" + std::to_string(i) + ".jpg", 100);
  const std::string music = dir / "tone.wav";
  ASSERT_TRUE(test::make_tone(music, 2));
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "with music.mp4";
  job.settings.vid_save_path.set(out);
  job.settings.vid_audio_path.set(music);

  job.run_and_drain();

  // An empty stream selector lists every stream, video first then audio.
  EXPECT_EQ(test::probe(out, "", "stream=codec_type"), (std::vector<std::string>{"video", "audio"}));
  EXPECT_FALSE(fs::exists(dir / "with music_temp.mp4"));
  EXPECT_EQ(job.events_starting("log Operation done!").size(), 1u);
}

// Pure and natural colours (R, G, B): primaries, foliage, skin, sky, greys.
const std::vector<cv::Vec3b> kPatchColours = {
    {255, 0, 0},   {0, 255, 0},     {0, 0, 255},    {255, 255, 255}, {0, 0, 0},
    {60, 120, 40}, {200, 150, 120}, {90, 140, 200}, {128, 128, 128}, {230, 200, 60},
};
// Ten colours in five columns give two rows of patches.
constexpr int kPatchColumns = 5;

// Splits the frame into a 5 x 2 grid: for 1280x720, patch 7 is column 2, row 1, at (512, 360) with
// size 256x360.
cv::Rect patch_area(int index, cv::Size frame) {
  const int w = frame.width / kPatchColumns;
  const int h = frame.height / 2;
  return {(index % kPatchColumns) * w, (index / kPatchColumns) * h, w, h};
}

// Decodes the first frame of `video` to RGB with the matrix and range it is
// tagged with, as a player that honours the tags does.
cv::Mat decode_as_tagged(const std::string& video, cv::Size size, const std::string& raw) {
  const std::vector<std::string> tags = test::probe(video, "v", "stream=color_space,color_range");
  if (tags.size() != 2) return {};
  // The probe lists color_range before color_space (see the expectation further down), so tags[1]
  // is the matrix and tags[0] the range.
  const std::string filter = "scale=in_color_matrix=" + tags[1] + ":in_range=" + tags[0];
  if (!test::succeeds({test::ffmpeg_path(), "-v", "error", "-i", video, "-vf", filter, "-frames:v", "1", "-f",
                       "rawvideo", "-pix_fmt", "rgb24", raw}))
    return {};
  const std::string pixels = test::read_file(raw);
  if (pixels.size() != static_cast<std::size_t>(size.area()) * 3) return {};
  // The Mat only wraps the string's buffer, which dies on return, so it is cloned.
  return cv::Mat(size, CV_8UC3, const_cast<char*>(pixels.data())).clone();
}

// The video is tagged limited range with BT.709 for the two 720-high cases and SMPTE 170M for
// 640x360. Decoding with those tags returns each patch colour within 4 levels per channel, with
// and without the music merge.
TEST_F(SynthesisJobTest, ColoursComeBackThroughTheMatrixTheVideoIsTaggedWith) {
  struct Case {
    cv::Size size;
    bool music;  // the merge copies the video stream: its tags must survive
    const char* matrix;
  };
  const std::string music = dir / "tone.wav";
  ASSERT_TRUE(test::make_tone(music, 2));
  const std::vector<Case> cases = {
      {{1280, 720}, false, "bt709"}, {{960, 720}, true, "bt709"}, {{640, 360}, false, "smpte170m"}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
    const std::string src = folder(name);
    cv::Mat rgb(c.size, CV_8UC3, cv::Scalar::all(0));
    for (std::size_t k = 0; k < kPatchColours.size(); ++k)
      rgb(patch_area(static_cast<int>(k), c.size)).setTo(kPatchColours[k]);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // Two identical images, so the job has more than one frame to encode.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(cv::imwrite(src + "/" + std::to_string(i) + ".png", bgr));
    const std::string out = dir / (name + ".mp4");
    // The harness is reused across cases, so the previous folder is removed first.
    job.state.vid_source_folders.clear();
    job.state.vid_source_folders.append(src);
    job.settings.vid_resolution.set("Original");
    job.settings.vid_save_path.set(out);
    // An empty path turns the music merge off for the cases without music.
    job.settings.vid_audio_path.set(c.music ? music : "");
    job.run_and_drain();

    EXPECT_EQ(test::probe(out, "v", "stream=color_space,color_transfer,color_primaries,color_range"),
              (std::vector<std::string>{"tv", c.matrix, c.matrix, c.matrix}))
        << name;
    const cv::Mat decoded = decode_as_tagged(out, c.size, dir / (name + ".rgb"));
    ASSERT_FALSE(decoded.empty()) << name;
    for (std::size_t k = 0; k < kPatchColours.size(); ++k) {
      // The middle of the patch, away from the chroma of its neighbours.
      const cv::Rect area = patch_area(static_cast<int>(k), c.size);
      // The inner half of the patch on each axis; chroma subsampling blurs colours across patch
      // borders.
      const cv::Rect middle(area.x + area.width / 4, area.y + area.height / 4, area.width / 2,
                            area.height / 2);
      const cv::Scalar got = cv::mean(decoded(middle));
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(got[ch], kPatchColours[k][ch], 4.0) << name << ", patch " << k << ", channel " << ch;
    }
  }
}

// Sharpness as the variance of the Laplacian of the grey image.
double sharpness(const cv::Mat& grey) {
  cv::Mat laplacian;
  cv::Laplacian(grey, laplacian, CV_64F);
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  return deviation[0] * deviation[0];
}

// Mean sharpness of the decoded frames of `video`.
double video_sharpness(const std::string& video, cv::Size size, const std::string& raw) {
  if (!test::succeeds(
          {test::ffmpeg_path(), "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "gray", raw}))
    return 0.0;
  const std::string bytes = test::read_file(raw);
  const auto frame_bytes = static_cast<std::size_t>(size.area());
  double sum = 0.0;
  int frames = 0;
  for (std::size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes, ++frames)
    sum += sharpness(cv::Mat(size, CV_8UC1, const_cast<char*>(bytes.data() + at)));
  return frames > 0 ? sum / frames : 0.0;
}

// The look-ahead output is resampled once (warp and crop together), the
// trailing output twice (warp, then the crop scaled back).
TEST_F(SynthesisJobTest, LookAheadStabilizedFramesKeepMostOfTheSourceSharpness) {
  constexpr int kMargin = 8;
  const cv::Size size(640, 360);
  // The scene is 8 pixels larger on every side, so each shifted view stays inside it.
  const cv::Mat scene = test::textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 3);
  const std::string src = folder("textured");
  // Fixed seed, so the jitter and the thresholds are repeatable.
  cv::RNG rng(5);
  double source = 0.0;
  constexpr int kFrames = 16;
  for (int k = 0; k < kFrames; ++k) {
    const cv::Mat view = test::view_of(
        scene, size, {rng.uniform(-kMargin, kMargin + 1), rng.uniform(-kMargin, kMargin + 1)}, kMargin);
    cv::Mat grey;
    cv::cvtColor(view, grey, cv::COLOR_RGB2GRAY);
    // Accumulates the mean source sharpness of the frames as written.
    source += sharpness(grey) / kFrames;
    ASSERT_TRUE(cv::imwrite(src + "/" + std::to_string(10 + k) + ".png", view));
  }
  job.state.vid_source_folders.append(src);
  job.settings.vid_resolution.set("Original");
  job.settings.vid_stabilize.set(true);
  double kept[2] = {};
  for (const bool look_ahead : {false, true}) {
    const std::string out = dir / (look_ahead ? "look_ahead.mp4" : "trailing.mp4");
    job.settings.vid_look_ahead.set(look_ahead);
    job.settings.vid_save_path.set(out);
    job.run_and_drain();
    // Indexed by the bool: kept[0] is trailing, kept[1] look-ahead.
    kept[look_ahead] = video_sharpness(out, size, out + ".grey") / source;
  }
  EXPECT_GE(kept[1], 0.45) << "trailing keeps " << kept[0];
  EXPECT_GT(kept[1], 1.5 * kept[0]);
}

// Width over height of the bright disc in the `index`th frame of `video`.
double disc_aspect(const std::string& video, cv::Size size, int index, const std::string& raw) {
  if (!test::succeeds(
          {test::ffmpeg_path(), "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "gray", "-y", raw}))
    return 0.0;
  const std::string bytes = test::read_file(raw);
  const auto frame_bytes = static_cast<std::size_t>(size.area());
  if (bytes.size() < frame_bytes * static_cast<std::size_t>(index + 1)) return 0.0;
  const cv::Mat grey(size, CV_8UC1,
                     const_cast<char*>(bytes.data() + frame_bytes * static_cast<std::size_t>(index)));
  cv::Mat bright;
  // 160 lies between the grey background (80) and the disc (230), so only the disc survives.
  cv::threshold(grey, bright, 160, 255, cv::THRESH_BINARY);
  const cv::Rect box = cv::boundingRect(bright);
  return box.height > 0 ? static_cast<double>(box.width) / box.height : 0.0;
}

// The first image (16:9) fixes a 320x180 frame. The 4:3 middle image is fitted by the chosen mode,
// and the number of odd-shaped images is logged in one line naming that mode.
TEST_F(SynthesisJobTest, ImagesOfAnotherShapeAreStretchedCroppedOrPaddedAndCounted) {
  // A 16:9 video from 16:9 images with a 4:3 one between them, each with a
  // bright disc on grey.
  const std::string src = folder("shapes");
  const auto disc_image = [](cv::Size size) {
    cv::Mat image(size, CV_8UC3, cv::Scalar::all(80));
    cv::circle(image, {size.width / 2, size.height / 2}, size.height / 3, cv::Scalar::all(230), cv::FILLED,
               cv::LINE_AA);
    return image;
  };
  ASSERT_TRUE(cv::imwrite(src + "/a.png", disc_image({320, 180})));
  // 240x180 is 4:3. Stretched to 320 wide, its disc widens by 320 / 240 = 4/3, while crop and pad
  // keep it round.
  ASSERT_TRUE(cv::imwrite(src + "/b.png", disc_image({240, 180})));
  ASSERT_TRUE(cv::imwrite(src + "/c.png", disc_image({320, 180})));
  job.state.vid_source_folders.append(src);
  job.settings.vid_resolution.set("Original");
  struct Case {
    FrameFit fit;
    double aspect;  // of the disc in the 4:3 image's frame
    const char* line;
  };
  for (const Case& c : {Case{FrameFit::stretch, 4.0 / 3.0, "stretched to the frame"},
                        Case{FrameFit::crop, 1.0, "cropped from the centre to fill the frame"},
                        Case{FrameFit::pad, 1.0, "kept whole on black"}}) {
    const std::string out = dir / (std::string(frame_fit_name(c.fit)) + ".mp4");
    job.settings.vid_fit.set(std::string(frame_fit_name(c.fit)));
    job.settings.vid_save_path.set(out);
    // Cleared so each mode's log line is checked alone.
    job.events.clear();
    job.run_and_drain();
    EXPECT_NEAR(disc_aspect(out, {320, 180}, 1, out + ".grey"), c.aspect, 0.05) << frame_fit_name(c.fit);
    // The first image already has the frame's shape, so its disc stays round in every mode.
    EXPECT_NEAR(disc_aspect(out, {320, 180}, 0, out + ".grey"), 1.0, 0.05) << frame_fit_name(c.fit);
    EXPECT_EQ(
        job.events_starting("log 1 images had another shape than the first"),
        (std::vector<std::string>{std::string("log 1 images had another shape than the first: ") + c.line}))
        << frame_fit_name(c.fit);
  }
}

// Said once, before any frame, instead of once per image.
TEST_F(SynthesisJobTest, TargetWithoutAreaFailsTheJobOnceBeforeAnyFrame) {
  const std::string src = folder("src");
  write_grey_image(src + "/a.png", 100, 1, 1);
  write_grey_image(src + "/b.png", 100);
  job.state.vid_source_folders.append(src);
  job.settings.vid_save_path.set(dir / "out.mp4");
  job.settings.vid_resolution.set("Original");

  job.run_and_drain();

  EXPECT_TRUE(job.events_starting("log Error: ").empty());
  EXPECT_EQ(job.events_starting("log Execution Error: "),
            std::vector<std::string>{"log Execution Error: " + src +
                                     "/a.png: frames of 0 x 0 pixels cannot be encoded: libx264 takes even "
                                     "sides of 2 to 16384 pixels"});
  EXPECT_EQ(job.events.back(), "finished failed");
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

TEST_F(SynthesisJobTest, NoImagesEndsQuietly) {
  job.state.vid_source_folders.append(folder("empty"));
  // A folder that does not exist gives no error of its own; with no images the job ends quietly.
  job.state.vid_source_folders.append(dir / "gone");
  job.run_and_drain();
  EXPECT_EQ(job.events, (std::vector<std::string>{"log Scanning all folders...", "log No images found",
                                                  "finished no_images"}));
  EXPECT_EQ(job.result().total_images, 0);
}

// Without ffmpeg the job fails. It logs its reason once in the current language, stores the same
// text as `result().failure`, leaves no output and clears both running flags.
TEST_F(SynthesisJobTest, MissingFfmpegFailsTheJobWithItsReasonInTheLogAndTheResult) {
  const std::string src = folder("src");
  write_grey_image(src + "/a.jpg", 100);
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  const std::string saved_path = getenv("PATH");
  // PATH now holds only an empty folder, so no program can be found by name.
  setenv("PATH", folder("no programs here").c_str(), 1);
  // Switches the log to Chinese, so the expected execution-error prefix is its Chinese form.
  set_current_lang("zh");

  job.run();
  // Restored right after the run and before draining, so later steps and tests find ffmpeg again.
  setenv("PATH", saved_path.c_str(), 1);
  job.drain();

  const auto failures = job.events_starting("log 执行出错: ");
  ASSERT_EQ(failures.size(), 1u);
  const std::string reason = failures[0].substr(std::string("log 执行出错: ").size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(job.events.back(), "finished failed");
  EXPECT_EQ(job.result().failure, reason);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(job.state.is_vid_running);
  EXPECT_FALSE(job.state.vid_worker_active);
}

// The job's life through its interface: one job at a time, the flags it
// keeps, a stop that ends in a stopped result with the frames so far, and a
// new start once it has ended.
TEST_F(SynthesisJobTest, OneJobAtATimeStopAndWaitThenANewStart) {
  const std::string src = folder("src");
  for (int i = 0; i < 7; ++i) write_grey_image(src + "/" + std::to_string(i) + ".jpg", 100);
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  // The worker is held in its first status update, right after image 0.
  std::promise<void> held, go;
  std::shared_future<void> go_signal = go.get_future().share();
  job.run_posts_at_once = true;
  // `first` makes only the first update block; later updates return at once.
  job.on_status = [&, first = true](int, int, int) mutable {
    if (!std::exchange(first, false)) return;
    // Tells the test thread the worker is now parked, then waits for `go`.
    held.set_value();
    go_signal.wait();
  };

  ASSERT_TRUE(job.start());
  held.get_future().wait();
  EXPECT_TRUE(job.job.running());
  EXPECT_TRUE(job.state.is_vid_running);
  EXPECT_TRUE(job.state.vid_worker_active);
  // A second start while the first job runs is refused.
  EXPECT_FALSE(job.start());
  job.job.request_stop();
  EXPECT_TRUE(job.job.stopping());
  // The stop clears `is_vid_running` at once, while the worker is still alive.
  EXPECT_FALSE(job.state.is_vid_running);
  EXPECT_FALSE(job.start()) << "the stopped job is still winding down";
  // Releases the worker; it sees the stop after image 0 and saves the one frame.
  go.set_value();
  job.job.wait();
  EXPECT_FALSE(job.job.alive());
  EXPECT_FALSE(job.state.vid_worker_active);

  ASSERT_EQ(job.results.size(), 1u);
  EXPECT_EQ(job.results[0].outcome, SynthesisResult::Outcome::stopped);
  EXPECT_EQ(job.results[0].frames_written, 1);
  EXPECT_EQ(job.results[0].last_index, 0);
  EXPECT_EQ(job.results[0].total_images, 7);
  EXPECT_EQ(decoded_frame_count(out), 1);

  // A fresh run after the stopped one completes and overwrites the same output with all 7 frames.
  job.run();
  ASSERT_EQ(job.results.size(), 2u);
  EXPECT_EQ(job.results[1].outcome, SynthesisResult::Outcome::completed);
  EXPECT_EQ(job.results[1].frames_written, 7);
  EXPECT_EQ(decoded_frame_count(out), 7);
}

}  // namespace
}  // namespace qc
