/*
 * Tests the music step of saving a video: choosing from the music path whether frames go to a
 * temporary file, merging that silent video with the music through FFmpeg, and what happens when
 * the merge fails or is stopped. Each test calls decide_music first, encodes frames to the plan's
 * target_save_path, then calls finalize_video, which either merges into the final path or moves
 * the silent video there. A recording UiBridge captures the log so tests check the messages in
 * order. Outputs are checked with the probe helper, and folders are listed to show that no
 * temporary file is left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "base/ui_bridge.h"
#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/frame_encoder.h"
#include "video/music.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using test::ffmpeg_path;
using test::probe;
using test::TempDir;
using ::testing::HasSubstr;

// A UiBridge whose posts run at once; the log keeps messages without stamps.
struct RecordingUi {
  std::vector<std::string> lines;
  // Drops the first eleven characters and the last one of each logged line, so expectations
  // compare against the bare text from T and Tf.
  UiBridge ui{[](UiBridge::Closure c) { c(); },
              [this](const std::string& line) { lines.push_back(line.substr(11, line.size() - 12)); }};
};

// One second of silent video: 10 frames at 10 fps.
void encode_silent_video(const std::string& path) {
  FrameEncoder encoder(ffmpeg_path(), path, 10, 30, 32, 32);
  for (int i = 0; i < 10; ++i) encoder.append_frame(cv::Mat(32, 32, CV_8UC3, cv::Scalar(i * 20, 100, 50)));
  // Closing finishes the file before finalize_video or probe reads it.
  encoder.close();
}

// Three seconds of a sine tone, longer than the video.
std::string make_music(const TempDir& dir) {
  const std::string music = dir / "music.wav";
  // EXPECT rather than ASSERT because the helper returns a value; a failed tone is reported, but
  // the path is still returned.
  EXPECT_TRUE(test::make_tone(music, 3));
  return music;
}

// An empty stream selector lists every stream's codec in order, e.g. {"h264", "aac"} for a merged
// file.
std::vector<std::string> codecs(const std::string& file) { return probe(file, "", "stream=codec_name"); }

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that comparisons do not depend on the order of directory iteration.
  std::sort(names.begin(), names.end());
  return names;
}

class Music : public ::testing::Test {
 protected:
  // Fixes the language so that the texts built by T and Tf, and the literal English refusals
  // below, match what the code logs.
  void SetUp() override { set_current_lang("en"); }
};

TEST_F(Music, TemporaryPathRewritesOnlyTheFileName) {
  struct Row {
    const char* final_path;
    const char* temp_path;
  };
  // Only the last path component changes. Each lowercase ".mp4" in it gets "_temp" inserted before
  // it, even inside ".mp4v", and a name with none gets "_temp.mp4" appended: "clip.MP4" becomes
  // "clip.MP4_temp.mp4". A folder named "clips.mp4" stays as it is.
  const Row rows[] = {
      {"/v/day1.mp4", "/v/day1_temp.mp4"},
      {"/v/clip.mp4.mp4", "/v/clip_temp.mp4_temp.mp4"},
      {"/v/x.mp4v.mp4", "/v/x_temp.mp4v_temp.mp4"},
      {"/v/clip.MP4", "/v/clip.MP4_temp.mp4"},
      {"/v/clip", "/v/clip_temp.mp4"},
      {"/v/clips.mp4/day.mp4", "/v/clips.mp4/day_temp.mp4"},
      {"/v/clips.mp4/day.MOV", "/v/clips.mp4/day.MOV_temp.mp4"},
      {"day.mp4", "day_temp.mp4"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(temp_video_path_for(row.final_path), row.temp_path) << row.final_path;
}

TEST_F(Music, DecisionNeedsAMusicPathThatNamesSomething) {
  TempDir dir;
  const std::string final_path = dir / "out.mp4";
  test::write_file(dir / "song.mp3", "x");
  fs::create_directory(dir / "folder");
  struct Row {
    std::string audio;
    bool merge;
  };
  // An empty or missing path means no merge. Any existing entry, even a folder, counts, so this
  // decision does not look at content.
  const Row rows[] = {
      {"", false}, {dir / "missing.mp3", false}, {dir / "song.mp3", true}, {dir / "folder", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.audio);
    RecordingUi rec;
    const MusicPlan plan = decide_music(final_path, row.audio, rec.ui);
    if (row.merge) {
      // When merging, frames are encoded to the temporary path, and "detect_music" is logged
      // exactly once.
      EXPECT_EQ(plan.temp_video_path, dir / "out_temp.mp4");
      EXPECT_EQ(plan.target_save_path, dir / "out_temp.mp4");
      EXPECT_EQ(rec.lines, std::vector<std::string>{T("detect_music")});
    } else {
      // temp_video_path is optional and stays empty when there is no music.
      EXPECT_FALSE(plan.temp_video_path);
      EXPECT_EQ(plan.target_save_path, final_path);
      EXPECT_TRUE(rec.lines.empty());
    }
  }
}

TEST_F(Music, MergeLeavesOneFileWithVideoAndMusicEndingWithTheVideo) {
  // Covers an upper-case extension, a doubled extension, and a folder ending in ".mp4" that has to
  // be created first.
  for (const std::string name : {"day1.mp4", "CLIP.MP4", "clip.mp4.mp4", "clips.mp4/day.mp4"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string music = make_music(dir);
    const std::string final_path = dir / name;
    fs::create_directories(fs::path(final_path).parent_path());
    // The listing taken before lets the test show that the only change is the final file, with the
    // temporary file gone.
    const auto before = entries(fs::path(final_path).parent_path());
    RecordingUi rec;
    const MusicPlan plan = decide_music(final_path, music, rec.ui);
    ASSERT_TRUE(plan.temp_video_path);
    encode_silent_video(plan.target_save_path);
    std::atomic<bool> running{true};
    finalize_video(plan.temp_video_path, music, final_path, ffmpeg_path(), running, rec.ui, 10);

    EXPECT_EQ(rec.lines, (std::vector<std::string>{T("detect_music"), T("merging_audio"), T("audio_done")}));
    EXPECT_EQ(codecs(final_path), (std::vector<std::string>{"h264", "aac"}));
    // The music lasts three seconds and the video one, so a duration under 1.5 s shows that the
    // output ends with the video.
    EXPECT_LT(std::stod(probe(final_path, "", "format=duration").at(0)), 1.5);  // -shortest
    auto after = before;
    after.push_back(fs::path(final_path).filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(entries(fs::path(final_path).parent_path()), after);
  }
}

TEST_F(Music, AFailedMergePutsTheSilentVideoInPlaceOfAnOlderFile) {
  struct Row {
    const char* what;
    std::string ffmpeg;
    const char* reason;
    const char* said;
  };
  TempDir bin;
  // Two ways to fail: the real FFmpeg rejects the fake music with status 1, or an FFmpeg path
  // inside an empty temporary folder cannot be started at all.
  const Row rows[] = {
      {"unreadable music", ffmpeg_path(), "FFmpeg exited with status 1", "Invalid argument"},
      {"FFmpeg cannot start", bin / "ffmpeg", "No such file or directory", "No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string music = dir / "broken.mp3";
    test::write_file(music, "this is not audio");
    const std::string final_path = dir / "out.mp4";
    test::write_file(final_path, "an older video");
    RecordingUi rec;
    const MusicPlan plan = decide_music(final_path, music, rec.ui);
    encode_silent_video(plan.target_save_path);
    std::atomic<bool> running{true};
    const std::string not_merged =
        finalize_video(plan.temp_video_path, music, final_path, row.ffmpeg, running, rec.ui, 10);

    // Expected order: "detect_music", "merging_audio", then the failure line.
    ASSERT_EQ(rec.lines.size(), 3u);
    EXPECT_EQ(rec.lines[1], T("merging_audio"));
    // rfind at position 0 is a prefix test, since the failure line continues past the short reason
    // with FFmpeg's own output.
    EXPECT_EQ(rec.lines[2].rfind(Tf("audio_fail", row.reason), 0), 0u) << rec.lines[2];
    // FFmpeg's own words, not only its status.
    EXPECT_THAT(not_merged, HasSubstr(row.said));
    EXPECT_EQ(rec.lines[2], Tf("audio_fail", not_merged));
    // The silent h264 video replaced the older file, and the temporary file was removed.
    EXPECT_EQ(codecs(final_path), std::vector<std::string>{"h264"});
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"broken.mp3", "out.mp4"}));
  }
}

TEST_F(Music, AStopSkipsTheMergeAndKeepsThePartialSilentVideo) {
  TempDir dir;
  const std::string music = make_music(dir);
  const std::string final_path = dir / "out.mp4";
  test::write_file(final_path, "an older video");
  RecordingUi rec;
  const MusicPlan plan = decide_music(final_path, music, rec.ui);
  encode_silent_video(plan.target_save_path);
  // With running already false, no merge is attempted and nothing beyond the decision is logged,
  // yet the silent video still replaces the older file.
  std::atomic<bool> running{false};
  finalize_video(plan.temp_video_path, music, final_path, ffmpeg_path(), running, rec.ui, 10);
  EXPECT_EQ(rec.lines, std::vector<std::string>{T("detect_music")});
  EXPECT_EQ(codecs(final_path), std::vector<std::string>{"h264"});
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"music.wav", "out.mp4"}));
}

TEST_F(Music, WithoutATemporaryFileNothingHappens) {
  TempDir dir;
  const std::string final_path = dir / "out.mp4";
  test::write_file(final_path, "an older video");
  for (bool running_now : {true, false}) {
    RecordingUi rec;
    std::atomic<bool> running{running_now};
    // A temporary path that does not exist and an empty optional both leave the final file
    // untouched and log nothing, whatever the value of running.
    finalize_video(dir / "out_temp.mp4", dir / "music.wav", final_path, ffmpeg_path(), running, rec.ui, 10);
    finalize_video(std::nullopt, dir / "music.wav", final_path, ffmpeg_path(), running, rec.ui, 10);
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_EQ(test::read_file(final_path), "an older video");
  }
}

TEST_F(Music, ASilentFallbackThatCannotReplaceTheFinalPathFailsTheJob) {
  TempDir dir;
  const std::string final_path = dir / "out.mp4";
  // A non-empty folder at the final path makes the replacement fail. The error must name that
  // path, and the temporary file must survive.
  fs::create_directories(final_path + "/keep");  // a folder in the way
  const std::string temp = temp_video_path_for(final_path);
  test::write_file(temp, "silent video");
  RecordingUi rec;
  std::atomic<bool> running{false};
  try {
    finalize_video(temp, dir / "music.wav", final_path, ffmpeg_path(), running, rec.ui, 10);
    FAIL() << "the fallback should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(final_path), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::read_file(temp), "silent video");
}

// Only files with an audio stream are music; the rest is refused before any
// work, with FFmpeg's reason when it cannot read the file at all.
TEST_F(Music, MusicWithoutAnAudioStreamIsRefused) {
  TempDir dir;
  const std::string tone = make_music(dir);
  const std::string clip = dir / "musicvideo.mp4";  // a clip with sound
  ASSERT_TRUE(
      test::succeeds({ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:d=1", "-f",
                      "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-c:a", "aac", clip}));
  const std::string silent = dir / "silent.mp4";
  encode_silent_video(silent);
  const std::string photo = dir / "photo.mp3";  // a JPEG under a music name
  ASSERT_TRUE(test::succeeds({ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48",
                              "-frames:v", "1", dir / "p.jpg"}));
  // Written as .jpg and then renamed, so the file holds a JPEG but carries a music name.
  fs::rename(dir / "p.jpg", photo);
  const std::string text = dir / "notes.mp3";
  test::write_file(text, "this is not audio");
  struct Row {
    std::string music;
    const char* refusal;  // empty: taken
  };
  const Row rows[] = {
      {tone, ""},
      {clip, ""},
      {silent, ": the music holds no audio stream"},
      {photo, ": the music holds no audio stream"},
      {text, ": the music cannot be read (FFmpeg exited with status 1: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.music);
    std::string reason = "(taken)";
    try {
      check_music_has_audio(ffmpeg_path(), row.music);
    } catch (const std::runtime_error& e) {
      reason = e.what();
    }
    // An empty refusal marks music that must be accepted without an exception.
    if (*row.refusal == 0) {
      EXPECT_EQ(reason, "(taken)");
    } else {
      // The message must start with the music path followed by the refusal; for the unreadable
      // file, FFmpeg's own text comes after it.
      EXPECT_EQ(reason.rfind(row.music + row.refusal, 0), 0u) << reason;
    }
  }
}

// A music file that holds a video gives only its sound: the picture stays
// the encoded frames'.
TEST_F(Music, AMusicVideoGivesOnlyItsSound) {
  TempDir dir;
  const std::string clip = dir / "musicvideo.mp4";
  ASSERT_TRUE(
      test::succeeds({ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:d=3", "-f",
                      "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-c:a", "aac", clip}));
  const std::string final_path = dir / "out.mp4";
  RecordingUi rec;
  const MusicPlan plan = decide_music(final_path, clip, rec.ui);
  encode_silent_video(plan.target_save_path);
  std::atomic<bool> running{true};
  EXPECT_EQ(finalize_video(plan.temp_video_path, clip, final_path, ffmpeg_path(), running, rec.ui, 10), "");

  // One 32-pixel-wide video stream and one audio stream: the picture comes from the encoded
  // frames, not the clip's 320x240 picture.
  EXPECT_EQ(probe(final_path, "", "stream=codec_type,width"),
            (std::vector<std::string>{"video", "32", "audio"}));
  // Ten frames in the video stream, as many as encode_silent_video wrote.
  EXPECT_EQ(probe(final_path, "v", "stream=nb_read_frames", true), std::vector<std::string>{"10"});
}

}  // namespace
}  // namespace qc
