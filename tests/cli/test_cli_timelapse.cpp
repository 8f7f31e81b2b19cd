// quorvel-cli timelapse with the real FFmpeg: a finished video, the job's
// failures, and Ctrl-C in the middle of the frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/cli_process.h"

namespace fs = std::filesystem;
using namespace qc::test;

namespace {

// Output of a command line (the probe's own, not the program under test).
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string probe(const std::string& video, const std::string& stream, const std::string& entries) {
  return capture("ffprobe -v error -select_streams " + stream + " -count_frames -show_entries stream=" +
                 entries + " -of csv=p=0 '" + video + "' 2>/dev/null");
}

int frames_in(const std::string& video) {
  const std::string n = probe(video, "v:0", "nb_read_frames");
  return n.empty() ? -1 : std::stoi(n);
}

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
  ASSERT_EQ(
      std::system(
          ("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 '" + (dir / "m.wav") + "'").c_str()),
      0);
  const std::string out = dir / "night.mp4";

  const CliResult r =
      run_cli({"timelapse", dir / "a", dir / "b", dir / "a", "-o", out, "--fps", "10", "--resolution", "720p",
               "--crf", "30", "--no-deflicker", "--stabilize", "--crop", "0.1", "--music", dir / "m.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "Operation done! Synthesized 12 frames. Saved to: " + out);
  EXPECT_NE(r.err.find("] Found 12 images, starting process...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("] Output: 1280x960 | Filter: OFF - OFF\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress bar was drawn on a pipe";
  EXPECT_EQ(frames_in(out), 12);
  EXPECT_EQ(probe(out, "v:0", "width,height,r_frame_rate"), "1280,960,10/1");
  EXPECT_EQ(probe(out, "a:0", "codec_name"), "aac");
  EXPECT_FALSE(fs::exists(dir / "night_temp.mp4"));
}

TEST(CliTimelapse, WindowTextsReachTheJob) {
  TempDir dir;
  write_images(dir / "imgs", "img_", 3);
  const CliResult r =
      run_cli({"timelapse", dir / "imgs", "-o", dir / "o.mp4", "--window", "22:30-6:05", "--lang", "zh"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Images without a capture time stay in the video.
  EXPECT_NE(r.err.find("] 输出: 64x48 | 过滤: 22:30:00 - 06:05:00\n"), std::string::npos) << r.err;
  EXPECT_EQ(last_line(r.out), "操作结束！共合成 3 帧。保存至: " + (dir / "o.mp4"));
}

TEST(CliTimelapse, JobFailuresExitOne) {
  TempDir dir;
  write_images(dir / "imgs", "img_", 3);
  fs::create_directory(dir / "empty");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"timelapse", dir / "imgs", "-o", dir / "a.mp4"}, {"PATH=" + (dir / "no-bin")}, "] Execution Error: "},
      {{"timelapse", dir / "imgs", "-o", dir / "no-dir/a.mp4"}, {}, "no-dir: no such directory"},
      {{"timelapse", dir / "empty", "-o", dir / "b.mp4"}, {}, "] No images found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    const CliResult r = run_cli(c.args, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Operation done!"), std::string::npos) << r.out;
  }
}

// With look-ahead smoothing the processors still hold the last 22 frames
// when the stop comes; they go into the video too.
TEST(CliTimelapse, CtrlCFinishesTheFramesSoFarIntoAPlayableVideo) {
  for (const auto& smoothing :
       {std::vector<std::string>{}, std::vector<std::string>{"--stabilize", "--look-ahead"}}) {
    SCOPED_TRACE(smoothing.empty() ? "trailing" : "look-ahead");
    TempDir dir;
    const std::string imgs = dir / "imgs";
    write_images(imgs, "img_", 30);
    // Image 10 is a pipe: the job can't get past it until the test has asked
    // for the stop, so the stop surely lands in the middle of the frames.
    fs::remove(imgs + "/img_010.jpg");
    ASSERT_EQ(::mkfifo((imgs + "/img_010.jpg").c_str(), 0600), 0);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", textured_frame(10), jpeg));
    const std::string out = dir / "stopped.mp4";

    std::vector<std::string> args = {"timelapse", imgs, "-o", out};
    args.insert(args.end(), smoothing.begin(), smoothing.end());
    CliProcess cli(args);
    int fifo = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Opening the write end succeeds only once the job reads the pipe.
    while ((fifo = ::open((imgs + "/img_010.jpg").c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fifo, 0) << cli.err();
    // The encoder gets the signal too, as from a terminal; it must not die of it.
    cli.send_to_group(SIGINT);
    ASSERT_TRUE(cli.wait_for_stderr("] Requesting stop...\n")) << cli.err();
    ::fcntl(fifo, F_SETFL, 0);
    EXPECT_EQ(::write(fifo, jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
    ::close(fifo);

    ASSERT_EQ(cli.wait(), 130) << cli.err();
    const std::string err = cli.err();
    EXPECT_NE(err.find("] User stopped synthesis. Saving completed part...\n"), std::string::npos) << err;
    // Images 0 to 9 are done; image 10 too when the job had asked for it
    // before the stop.
    const int frames = frames_in(out);
    EXPECT_TRUE(frames == 10 || frames == 11) << frames;
    EXPECT_EQ(last_line(cli.out()),
              "Operation done! Synthesized " + std::to_string(frames) + " frames. Saved to: " + out);
  }
}

}  // namespace
