// quorvel-cli timelapse with the real FFmpeg: a finished video, the job's
// failures, and Ctrl-C in the middle of the frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "base/wall_time.h"
#include "cli/cli_process.h"
#include "support/ffmpeg.h"

namespace fs = std::filesystem;
using namespace qc::test;

namespace {

cv::Mat textured_frame(int index) {
  cv::Mat img(48, 64, CV_8UC3);
  cv::randu(img, cv::Scalar::all(40), cv::Scalar::all(200));
  cv::putText(img, std::to_string(index), {4, 36}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {255, 255, 255}, 2);
  return img;
}

void write_images(const std::string& folder, const std::string& prefix, int count,
                  const std::string& ext = ".jpg") {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%03d%s", prefix.c_str(), i, ext.c_str());
    ASSERT_TRUE(cv::imwrite(folder + "/" + name, textured_frame(i)));
  }
}

TEST(CliTimelapse, WritesTheVideoWithTheChosenSettingsAndMusic) {
  TempDir dir;
  write_images(dir / "b", "day1_", 7);
  write_images(dir / "a", "day2_", 5, ".png");
  ASSERT_TRUE(make_tone(dir / "m.wav", 3));
  const std::string out = dir / "night.mp4";

  const ProcessResult r =
      run_cli({"timelapse", dir / "a", dir / "b", dir / "a", "-o", out, "--fps", "10", "--resolution", "720p",
               "--crf", "30", "--no-deflicker", "--stabilize", "--crop", "0.1", "--music", dir / "m.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      last_line(r.out),
      "Frames: 12 | Dropped by window: 0 | Failed: 0 | Length: 1.2 s | Music cut from 3.0 s with a 0.6 s "
      "fade | Saved to: " +
          out);
  EXPECT_NE(r.err.find("] Operation done! Synthesized 12 frames. Saved to: " + out + "\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("] Found 12 images, starting process...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("] Output: 1280x960 | Filter: OFF - OFF\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress bar was drawn on a pipe";
  EXPECT_EQ(decoded_frame_count(out), 12);
  EXPECT_EQ(probe(out, "v:0", "stream=width,height,r_frame_rate"),
            (std::vector<std::string>{"1280", "960", "10/1"}));
  EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), std::vector<std::string>{"aac"});
  EXPECT_FALSE(fs::exists(dir / "night_temp.mp4"));
}

TEST(CliTimelapse, AnAutomaticCropIsFoundBeforeEncoding) {
  TempDir dir;
  write_images(dir / "imgs", "img_", 3);
  const ProcessResult r =
      run_cli({"timelapse", dir / "imgs", "-o", dir / "o.mp4", "--stabilize", "--crop", "auto"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("] Automatic crop: "), std::string::npos) << r.err;
  EXPECT_EQ(decoded_frame_count(dir / "o.mp4"), 3);
}

TEST(CliTimelapse, WindowTextsReachTheJob) {
  TempDir dir;
  write_images(dir / "imgs", "img_", 3);
  const ProcessResult r =
      run_cli({"timelapse", dir / "imgs", "-o", dir / "o.mp4", "--window", "22:30-6:05", "--lang", "zh"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Images without a capture time stay in the video.
  EXPECT_NE(r.err.find("] 输出: 64x48 | 过滤: 22:30:00 - 06:05:00\n"), std::string::npos) << r.err;
  EXPECT_EQ(last_line(r.out),
            "有效帧数: 3 | 时间窗口剔除: 0 | 失败: 0 | 时长: 0.1 秒 | 保存至: " + (dir / "o.mp4"));
}

// A list of frames to leave out, as the window's frame browser makes one: the
// frames it names are not in the video, and the paths that are no frame of it
// (a relative path from the current folder matches; a Windows line end and
// blank lines are read as such) are counted; a list that can't be read stops
// the run before any work.
TEST(CliTimelapse, LeaveOutListTakesFramesOutAndCountsTheOthers) {
  TempDir dir;
  write_images(dir / "imgs", "img_", 6);
  std::ofstream(dir / "out.txt") << dir / "imgs/img_001.jpg"
                                 << "\r\n\n"
                                 << "imgs/./img_004.jpg\n"
                                 << dir / "imgs/img_099.jpg\n"
                                 << dir / "elsewhere/img_002.jpg";
  const std::string out = dir / "o.mp4";
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());  // the child starts in it
  const ProcessResult r = run_cli({"timelapse", dir / "imgs", "-o", out, "--leave-out", dir / "out.txt"});
  fs::current_path(here);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("] Left out by hand: 2\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("] 2 paths of the leave-out list are not frames of this video\n"), std::string::npos)
      << r.err;
  EXPECT_NE(last_line(r.out).find("Left out by hand: 2"), std::string::npos) << r.out;
  EXPECT_EQ(decoded_frame_count(out), 4);

  fs::create_directories(dir / "a_folder");
  const std::pair<std::string, std::string> bad[] = {
      {dir / "missing.txt", "--leave-out: no such file: '" + (dir / "missing.txt") + "'"},
      {dir / "a_folder", "--leave-out: '" + (dir / "a_folder") + "' is not a file"}};
  for (const auto& [list, message] : bad) {
    const ProcessResult refused =
        run_cli({"timelapse", dir / "imgs", "-o", dir / "n.mp4", "--leave-out", list});
    EXPECT_EQ(refused.status, 2) << list;
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "n.mp4"));
  }

  // The list given as the output too: refused, and the list kept.
  const std::string list = dir / "list.mp4";
  fs::copy_file(dir / "out.txt", list);
  const ProcessResult same = run_cli({"timelapse", dir / "imgs", "-o", list, "--leave-out", list});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("--leave-out: '" + list + "' is the output video"), std::string::npos) << same.err;
  EXPECT_EQ(fs::file_size(list), fs::file_size(dir / "out.txt"));
}

// Sets the file's modification time to the given local wall time in December 2026.
void set_local_mtime(const std::string& path, int day, int hour, int minute) {
  const std::time_t t = qc::local_moment(qc::make_wall_time({2026, 12, day, hour, minute, 0}));
  const utimbuf times{t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A webcam archive without EXIF: a frame every hour over two days, named as
// a whole-path download names them (cam_20261213_0800.jpg), the file times
// the capture times. Only the 2 x 11 daylight frames (08:00 to 18:00) make
// the video, in capture-time order, judged by names or by file times.
TEST(CliTimelapse, DayOnlyTimeLapseOfAnArchiveWithoutExif) {
  TempDir dir;
  fs::create_directories(dir / "named");
  fs::create_directories(dir / "dated");
  for (const int day : {13, 14}) {
    for (int hour = 0; hour < 24; ++hour) {
      char name[64];
      std::snprintf(name, sizeof name, "cam_202612%02d_%02d00.jpg", day, hour);
      ASSERT_TRUE(cv::imwrite(dir / "named" + "/" + name, textured_frame(hour)));
      // Named so that path order is not time order: the hour first.
      std::snprintf(name, sizeof name, "h%02d_%02d.jpg", hour, day);
      const std::string dated = dir / "dated" + "/" + name;
      ASSERT_TRUE(cv::imwrite(dated, textured_frame(hour)));
      set_local_mtime(dated, day, hour, 0);
    }
  }
  struct Row {
    std::string folder;
    std::vector<std::string> options;
  };
  const Row rows[] = {
      {dir / "named", {"--time-from", "exif,name"}},
      {dir / "dated", {"--time-from", "exif,name,file", "--order", "time"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    const std::string out = dir / "day.mp4";
    std::vector<std::string> args = {"timelapse", row.folder,    "-o",    out,
                                     "--window",  "08:00-18:00", "--fps", "10"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ProcessResult r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out),
              "Frames: 22 | Dropped by window: 26 | Failed: 0 | Length: 2.2 s | Saved to: " + out);
    // The night between the two days is a gap only for the images the
    // window keeps; over all images found the frames are an hour apart.
    EXPECT_EQ(r.err.find("Gap in capture times"), std::string::npos) << r.err;
    EXPECT_EQ(decoded_frame_count(out), 22);
  }
  // Without a time source beyond EXIF, every frame passes, as before, and
  // the log says why before any frame, with the fix.
  const ProcessResult all =
      run_cli({"timelapse", dir / "named", "-o", dir / "all.mp4", "--window", "08:00-18:00"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(last_line(all.out).find("Frames: 48 | Dropped by window: 0 |"), std::string::npos) << all.out;
  const auto told = all.err.find("] 48 images have no EXIF time; try --time-from exif,name\n");
  EXPECT_NE(told, std::string::npos) << all.err;
  EXPECT_LT(all.err.find("] Capture times: EXIF 0, none 48\n"), told);
  EXPECT_LT(told, all.err.find("] Output: "));
}

// An archive in date folders, as camera servers keep them: --recursive
// reads the day folders, the folders date the times of the names.
TEST(CliTimelapse, DateFoldersReadRecursively) {
  TempDir dir;
  for (const char* day : {"20261213", "2026-12-14", "2026/12/15"}) {
    fs::create_directories(dir / "cam" + "/" + day);
    for (const char* time : {"0800", "1200", "1600"})
      ASSERT_TRUE(cv::imwrite(dir / "cam" + "/" + day + "/" + time + ".jpg", textured_frame(0)));
  }
  const std::string out = dir / "days.mp4";
  const ProcessResult none = run_cli({"timelapse", dir / "cam", "-o", out});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("] No images found\n"), std::string::npos) << none.err;

  const ProcessResult r = run_cli({"timelapse", dir / "cam", "-o", out, "--recursive", "--time-from",
                                   "exif,name", "--per-day", "1", "--around", "11:00", "--fps", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("] Capture times: EXIF 0, file name 9, none 0\n"), std::string::npos) << r.err;
  EXPECT_EQ(
      last_line(r.out),
      "Frames: 3 | Dropped by window: 0 | Failed: 0 | Length: 0.3 s | Dropped by selection: 6 | Saved to: " +
          out);
}

// One frame a day, dark frames out, and the missing day reported.
TEST(CliTimelapse, OneFramePerDayAndTheGapInTheArchive) {
  TempDir dir;
  fs::create_directories(dir / "cam");
  for (const int day : {10, 11, 13}) {
    for (int hour = 0; hour < 24; hour += 2) {
      char name[64];
      std::snprintf(name, sizeof name, "%d-12-%02d_%02d-00-00.png", 2026, day, hour);
      // Noon of the 11th is too dark; the day keeps its next nearest.
      const int level = day == 11 && hour == 12 ? 20 : 120;
      ASSERT_TRUE(cv::imwrite(dir / "cam" + "/" + name, cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(level))));
    }
  }
  const std::string out = dir / "days.mp4";
  const ProcessResult r = run_cli({"timelapse", dir / "cam", "-o", out, "--time-from", "name", "--per-day",
                                   "1", "--around", "12:10", "--min-brightness", "50", "--fps", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out),
            "Frames: 3 | Dropped by window: 0 | Failed: 0 | Length: 3.0 s | Dropped by selection: 32 | "
            "Dropped as dark: 1 | Gaps: 1 | Saved to: " +
                out);
  EXPECT_NE(r.err.find("] Gap in capture times: 2026-12-11 22:00 to 2026-12-13 00:00\n"), std::string::npos)
      << r.err;
}

TEST(CliTimelapse, JobFailuresExitOneAndLeaveEveryFileAsItWas) {
  TempDir dir;
  write_images(dir / "imgs", "img_", 3);
  fs::create_directory(dir / "empty");
  // Images whose headers read but whose data is damaged: no frame comes of them.
  write_images(dir / "broken", "img_", 3, ".png");
  for (const auto& e : fs::directory_iterator(dir / "broken")) {
    std::string png = read_file(e.path());
    for (std::size_t at = png.find("IDAT") + 10; at + 20 < png.size(); ++at) png[at] = '\x5A';
    std::ofstream(e.path(), std::ios::binary) << png;
  }
  std::ofstream(dir / "old.mp4") << "an older video";
  fs::create_symlink(dir / "imgs/img_001.jpg", dir / "latest");
  ASSERT_TRUE(make_tone(dir / "x.mp4", 1));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string shown;
    std::string kept;  // a file that must keep its bytes
  };
  const std::vector<Case> cases = {
      {{"timelapse", dir / "imgs", "-o", dir / "a.mp4"},
       {"PATH=" + (dir / "no-bin")},
       "] Execution Error: ",
       ""},
      {{"timelapse", dir / "imgs", "-o", dir / "no-dir/a.mp4"},
       {},
       "] Execution Error: Cannot create a file in " + (dir / "no-dir") + ": No such file or directory\n",
       ""},
      {{"timelapse", dir / "empty", "-o", dir / "b.mp4"}, {}, "] No images found\n", ""},
      {{"timelapse", dir / "broken", "-o", dir / "old.mp4"},
       {},
       "] Execution Error: No frame was written; " + (dir / "old.mp4") + " was left as it was\n",
       dir / "old.mp4"},
      // (A name with an image's extension is refused as a usage error.)
      {{"timelapse", dir / "imgs", "-o", dir / "latest"},
       {},
       ": the output is one of the images\n",
       dir / "imgs/img_001.jpg"},
      {{"timelapse", dir / "imgs", "--music", dir / "x.mp4", "-o", dir / "x.mp4"},
       {},
       ": the output is the music file\n",
       dir / "x.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const std::string before = c.kept.empty() ? "" : read_file(c.kept);
    const ProcessResult r = run_cli(c.args, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Operation done!"), std::string::npos) << r.out;
    if (!c.kept.empty()) {
      EXPECT_EQ(read_file(c.kept), before);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));
  EXPECT_FALSE(fs::exists(dir / "b.mp4"));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find("_temp"), std::string::npos) << e.path();
}

// With look-ahead smoothing the processors still hold up to 22 frames when
// the stop comes (all of them, this early in the job); they go into the
// video too.
TEST(CliTimelapse, CtrlCFinishesTheFramesSoFarIntoAPlayableVideo) {
  for (const auto& smoothing :
       {std::vector<std::string>{}, std::vector<std::string>{"--stabilize", "--look-ahead"}}) {
    SCOPED_TRACE(smoothing.empty() ? "trailing" : "look-ahead");
    TempDir dir;
    const std::string imgs = dir / "imgs";
    // Frames of noise that FFmpeg takes a while to encode, and image 10 no
    // image at all: its line tells the test that the job is under way, with
    // seconds of frames still ahead of it.
    constexpr int kImages = 300;
    fs::create_directories(imgs);
    for (int i = 0; i < kImages; ++i) {
      cv::Mat noise(240, 320, CV_8UC3);
      cv::randu(noise, 0, 255);
      char name[32];
      std::snprintf(name, sizeof name, "/img_%03d.jpg", i);
      ASSERT_TRUE(cv::imwrite(imgs + name, noise));
    }
    std::ofstream(imgs + "/img_010.jpg") << "no picture";
    const std::string out = dir / "stopped.mp4";

    std::vector<std::string> args = {"timelapse", imgs, "-o", out};
    args.insert(args.end(), smoothing.begin(), smoothing.end());
    CliProcess cli(args);
    ASSERT_TRUE(cli.wait_for_stderr("] Error: img_010.jpg - not a JPEG or PNG image\n", 60s)) << cli.err();
    // The encoder gets the signal too, as from a terminal; it must not die of it.
    cli.send_to_group(SIGINT);
    ASSERT_TRUE(cli.wait_for_stderr("] Requesting stop...\n")) << cli.err();

    ASSERT_EQ(cli.wait(), 130) << cli.err();
    const std::string err = cli.err();
    EXPECT_NE(err.find("] User stopped synthesis. Saving completed part...\n"), std::string::npos) << err;
    const int frames = decoded_frame_count(out);
    EXPECT_GE(frames, 10);
    EXPECT_LT(frames, kImages - 1);
    char length[16];
    std::snprintf(length, sizeof length, "%.1f", frames / 30.0);
    EXPECT_EQ(last_line(cli.out()), "Frames: " + std::to_string(frames) +
                                        " | Dropped by window: 0 | Failed: 1 | Length: " + length +
                                        " s | Saved to: " + out);
  }
}

// Mistyped folders are usage errors before any work; music is its sound
// only, refused without one, and a failed merge says why in the summary.
TEST(CliTimelapse, FoldersAndMusicAreCheckedBeforeAnyWork) {
  TempDir dir;
  write_images(dir / "imgs", "img_", 3);
  std::ofstream(dir / "imgs/x.JPEG") << "x";
  std::ofstream(dir / "imgs/y.Jpg") << "x";
  ASSERT_TRUE(
      succeeds({ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:d=2", "-f", "lavfi",
                "-i", "sine=duration=2", "-c:v", "libx264", "-c:a", "aac", dir / "musicvideo.mp4"}));
  ASSERT_TRUE(succeeds({ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v",
                        "1", dir / "photo.jpg"}));
  fs::rename(dir / "photo.jpg", dir / "photo.mp3");
  // FFmpeg that refuses only the merge.
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin/ffmpeg")
      << "#!/bin/bash\ncase \"$*\" in *1:a:0*) echo 'No space left for the merge' >&2; "
         "exit 1;; esac\nexec "
      << ffmpeg_path() << " \"$@\"\n";
  fs::permissions(dir / "bin/ffmpeg", fs::perms::owner_all);

  const ProcessResult typo = run_cli({"timelapse", dir / "imgs", dir / "typo", "-o", dir / "a.mp4"});
  EXPECT_EQ(typo.status, 2);
  EXPECT_NE(typo.err.find("timelapse: " + (dir / "typo") + ": No such file or directory\n"),
            std::string::npos)
      << typo.err;
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));

  const ProcessResult photo =
      run_cli({"timelapse", dir / "imgs", "--music", dir / "photo.mp3", "-o", dir / "a.mp4"});
  EXPECT_EQ(photo.status, 1);
  EXPECT_NE(
      photo.err.find("] Execution Error: " + (dir / "photo.mp3") + ": the music holds no audio stream\n"),
      std::string::npos)
      << photo.err;
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));

  // The same folder twice (another spelling) counts once.
  const std::string out = dir / "b.mp4";
  const ProcessResult clip = run_cli({"timelapse", dir / "imgs", dir / "imgs/", "--music",
                                      dir / "musicvideo.mp4", "-o", out, "--fps", "10"});
  ASSERT_EQ(clip.status, 0) << clip.err;
  EXPECT_NE(clip.err.find("] Left out 2 image files: only the extensions"), std::string::npos) << clip.err;
  EXPECT_EQ(probe(out, "", "stream=codec_type,width"), (std::vector<std::string>{"video", "64", "audio"}));
  EXPECT_EQ(decoded_frame_count(out), 3);

  const ProcessResult refused =
      run_cli({"timelapse", dir / "imgs", "--music", dir / "musicvideo.mp4", "-o", dir / "c.mp4"},
              {"PATH=" + (dir / "bin")});
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(last_line(refused.out)
                .find(" | Background music merge failed: FFmpeg exited with status 1: No space left for the "
                      "merge | "),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(probe(dir / "c.mp4", "", "stream=codec_type"), std::vector<std::string>{"video"});
}

// An encoder that hangs: a stop ends the job within the grace, a second
// Ctrl-C at once; either way no encoder runs on and no temporary file stays.
TEST(CliTimelapse, AHangingEncoderNeitherHoldsTheProgramNorOutlivesIt) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "Ctrl-C twice" : "SIGTERM once");
    TempDir dir;
    fs::create_directories(dir / "imgs");
    for (int i = 0; i < 5; ++i) {
      cv::Mat noise(240, 320, CV_8UC3);
      cv::randu(noise, 0, 255);
      ASSERT_TRUE(cv::imwrite(dir / ("imgs/" + std::to_string(i) + ".jpg"), noise));
    }
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin/ffmpeg")
        << "#!/bin/sh\necho $$ > " << (dir / "pid") << "\nexec /bin/sleep 1000\n";
    fs::permissions(dir / "bin/ffmpeg", fs::perms::owner_all);
    std::ofstream(dir / "out.mp4") << "an older video";

    CliProcess cli({"timelapse", dir / "imgs", "-o", dir / "out.mp4"}, {"PATH=" + (dir / "bin")});
    ASSERT_TRUE(cli.wait_for_stderr("] Output: ")) << cli.err();
    while (!fs::exists(dir / "pid") || fs::file_size(dir / "pid") == 0) std::this_thread::sleep_for(10ms);
    const pid_t encoder = static_cast<pid_t>(std::stol(read_file(dir / "pid")));
    if (twice) {
      cli.send_to_group(SIGINT);
      ASSERT_TRUE(cli.wait_for_stderr("] Requesting stop...\n")) << cli.err();
      cli.send_to_group(SIGINT);
      EXPECT_EQ(cli.wait(5s), 130) << cli.err();
    } else {
      cli.send(SIGTERM);
      EXPECT_EQ(cli.wait(20s), 1) << cli.err();
      EXPECT_NE(cli.err().find(" s after the stop and was ended"), std::string::npos) << cli.err();
    }
    // The encoder is gone (or a zombie awaiting its new parent).
    std::string state = "Z";
    for (int i = 0; i < 200; ++i) {
      std::ifstream stat("/proc/" + std::to_string(encoder) + "/stat");
      std::string line;
      state = std::getline(stat, line) ? line.substr(line.rfind(')') + 2, 1) : "Z";
      if (state == "Z") break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(state, "Z");
    EXPECT_EQ(read_file(dir / "out.mp4"), "an older video");
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find("out"),
                e.path().filename() == "out.mp4" ? 0u : std::string::npos)
          << e.path();
  }
}

}  // namespace
