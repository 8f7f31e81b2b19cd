// Renders written in parts: a render killed in its second part and resumed
// gives the video of a render that ran through, and a parts folder that is
// not this render's is never continued.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

#include "cli/cli_process.h"
#include "support/ffmpeg.h"

namespace fs = std::filesystem;
using namespace qc::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A scene that shakes by a few pixels and flickers in brightness from
// frame to frame, so that the stabilizer and the deflicker carry state from
// one frame to the next: a resume that did not warm them up would show.
void write_shaky_images(const std::string& folder, int count) {
  fs::create_directories(folder);
  cv::Mat small(45, 80, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(small, cv::RNG::UNIFORM, 30, 220);
  cv::Mat scene;
  cv::resize(small, scene, {kWidth + 40, kHeight + 40}, 0, 0, cv::INTER_CUBIC);
  for (int i = 0; i < count; ++i) {
    const int dx = 20 + rng.uniform(-6, 7);
    const int dy = 20 + rng.uniform(-6, 7);
    cv::Mat frame = scene(cv::Rect(dx, dy, kWidth, kHeight)).clone();
    frame.convertTo(frame, -1, rng.uniform(0.8, 1.2));
    char name[32];
    std::snprintf(name, sizeof name, "/img_%03d.jpg", i);
    ASSERT_TRUE(cv::imwrite(folder + name, frame));
  }
}

// Every frame of `video` as grey bytes.
std::vector<std::string> grey_frames(const std::string& video) {
  const ProcessResult r =
      run_process({ffmpeg_path(), "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<std::string> frames;
  const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight;
  for (std::size_t at = 0; r.status == 0 && at + size <= r.out.size(); at += size)
    frames.push_back(r.out.substr(at, size));
  return frames;
}

double mean_abs_diff(const std::string& a, const std::string& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
  return sum / static_cast<double>(a.size());
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parts entered in the journal at `path`.
int journal_parts(const std::string& path) {
  int parts = 0;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) parts += line.rfind("part ", 0) == 0;
  return parts;
}

}  // namespace

TEST(CliResume, AKilledRenderResumesToTheVideoOfOneThatRanThrough) {
  TempDir dir;
  const std::string imgs = dir / "imgs";
  constexpr int kImages = 40;
  write_shaky_images(imgs, kImages);
  const std::vector<std::string> options = {"--stabilize", "--crf", "20"};
  const auto args = [&](const std::string& out, bool resume) {
    std::vector<std::string> a = {"timelapse", imgs, "-o", out};
    a.insert(a.end(), options.begin(), options.end());
    if (resume) a.push_back("--resume");
    return a;
  };
  const std::vector<std::string> small_parts = {"QC_SEGMENT_FRAMES=10"};

  // The references run through: in parts of the same size, and in one.
  const std::string through = dir / "through.mp4";
  const ProcessResult reference = run_cli(args(through, false), small_parts);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string whole = dir / "whole.mp4";
  const ProcessResult one_part = run_cli(args(whole, false), {"QC_SEGMENT_FRAMES=100000"});
  ASSERT_EQ(one_part.status, 0) << one_part.err;

  // An older video of the user's stands at the output until the end.
  const std::string out = dir / "night.mp4";
  std::ofstream(out) << "the older video";
  const std::string parts = dir / ".night.mp4.parts";
  const std::string journal = parts + "/journal";
  {
    CliProcess cli(args(out, false), small_parts);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (journal_parts(journal) < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    cli.send(SIGKILL);
    ASSERT_EQ(cli.wait(), 1000 + SIGKILL) << cli.err();
  }
  const int done = journal_parts(journal);
  ASSERT_GE(done, 1);
  ASSERT_LT(done, kImages / 10) << "the render ended before it could be killed";
  EXPECT_EQ(read_text(out), "the older video");

  // A second run without --resume would start over: kept aside for that.
  const std::string aside = dir / "aside";
  fs::copy(parts, aside);

  const ProcessResult resumed = run_cli(args(out, true), small_parts);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("] Resuming after segment " + std::to_string(done) + " (" +
                             std::to_string(done * 10) + " frames done)\n"),
            std::string::npos)
      << resumed.err;
  EXPECT_FALSE(fs::exists(parts));

  // The frames of the render that ran through in the same parts, and
  // those of the one in one part within the encoder's rounding (its frames
  // are coded against other neighbours), at continuous timestamps. A resume
  // whose processors started cold differs by tens of levels.
  const std::vector<std::string> expected = grey_frames(through);
  const std::vector<std::string> in_one = grey_frames(whole);
  const std::vector<std::string> got = grey_frames(out);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kImages));
  ASSERT_EQ(in_one.size(), expected.size());
  ASSERT_EQ(got.size(), expected.size());
  for (const std::size_t i : {0u, 9u, 10u, 11u, 20u, 25u, 39u}) {
    EXPECT_LT(mean_abs_diff(got[i], expected[i]), 0.5) << "frame " << i;
    EXPECT_LT(mean_abs_diff(got[i], in_one[i]), 4.0) << "frame " << i;
  }
  const std::vector<std::string> times = probe(out, "v:0", "frame=pts_time");
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kImages));
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_NEAR(std::stod(times[i]), static_cast<double>(i) / 30.0, 1e-4) << "frame " << i;

  // The same partial render without --resume is started over, and says so.
  fs::rename(aside, parts);
  const ProcessResult again = run_cli(args(out, false), small_parts);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("] Starting over: the partial render in " + parts), std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find("Resuming"), std::string::npos);
  EXPECT_EQ(grey_frames(out).size(), static_cast<std::size_t>(kImages));
  EXPECT_FALSE(fs::exists(parts));
}

// A journal that is another render's, or no journal at all, is never
// continued: the render starts over, says why, and removes only the files
// it would have made itself.
TEST(CliResume, APartsFolderOfAnotherRenderIsStartedOver) {
  TempDir dir;
  const std::string imgs = dir / "imgs";
  write_shaky_images(imgs, 12);
  const struct {
    const char* name;
    std::string journal;
    std::string said;
  } cases[] = {
      {"another request",
       "quorvel-render-parts 1\nfingerprint 0123456789abcdef\nencoder libx264\nplanned 12\n"
       "part 0 0 4 5 100\nend\n",
       "belongs to another request: starting over"},
      {"cut off", "quorvel-render-parts 1\nfingerprint 0123", "cannot be read (it ends before"},
      {"not a journal", "\x89PNG\r\n", "cannot be read (it is not a journal of ours): starting over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / "clip.mp4";
    const std::string parts = dir / ".clip.mp4.parts";
    fs::create_directories(parts);
    std::ofstream(parts + "/journal") << c.journal;
    std::ofstream(parts + "/part-00000.mp4") << std::string(100, 'x');
    std::ofstream(parts + "/notes.txt") << "the user's";

    const ProcessResult r =
        run_cli({"timelapse", imgs, "-o", out, "--stabilize", "--resume"}, {"QC_SEGMENT_FRAMES=5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Resuming"), std::string::npos) << r.err;
    EXPECT_EQ(decoded_frame_count(out), 12);
    // Ours are gone; the folder stays for the file that is not.
    EXPECT_EQ(read_text(parts + "/notes.txt"), "the user's");
    EXPECT_FALSE(fs::exists(parts + "/journal"));
    EXPECT_FALSE(fs::exists(parts + "/part-00000.mp4"));
    fs::remove_all(parts);
  }
}
