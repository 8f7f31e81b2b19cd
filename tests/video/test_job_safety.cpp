// The synthesis job against hostile input, with the real FFmpeg: paths that
// FFmpeg would read as protocols or options, music shorter than the video,
// files that are not images (a named pipe, a folder), and decompression
// bombs, which must fail alone within a fixed memory budget.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/catalogue.h"
#include "base/limits.h"
#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/bomb_images.h"
#include "video/child_process.h"
#include "video/job_harness.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::decoded_frame_count;
using test::JobHarness;
using test::TempDir;
using test::write_grey_image;

using JobSafetyTest = test::JobTest;

// Relative paths are where FFmpeg's reading of names bites: the job runs in
// the temporary folder.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

double duration_of(const std::string& file, const std::string& stream) {
  const auto values = test::probe(file, stream, "stream=duration");
  return values.empty() ? -1.0 : std::stod(values.front());
}

TEST_F(JobSafetyTest, NamesFfmpegCouldMisreadAreFilesAndMusicNeverCutsAFrame) {
  const std::string src = folder("src");
  for (int i = 0; i < 20; ++i) write_grey_image(src + "/" + std::to_string(100 + i) + ".jpg", 10 * i);
  struct Case {
    std::string output;
    std::string music;  // empty: none
    double music_seconds;
  };
  // 20 frames at 10 per second: 2 seconds of video.
  const std::vector<Case> cases = {
      {"06:30.mp4", "", 0},
      {"-dash.mp4", "", 0},
      {"short.mp4", "01:song.wav", 0.5},
      {"07:00 long.mp4", "-tune.wav", 5},
  };
  InFolder here(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    JobHarness run;
    run.state.vid_source_folders.append(src);
    run.settings.vid_save_path.set(c.output);
    if (!c.music.empty()) {
      ASSERT_TRUE(test::succeeds({test::ffmpeg_path(), "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=" + std::to_string(c.music_seconds),
                                  "file:" + c.music}));
      run.settings.vid_audio_path.set(c.music);
    }

    run.run_and_drain();

    const std::string out = dir / c.output;
    EXPECT_TRUE(run.events_starting("log Error").empty()) << run.events_starting("log Error").front();
    EXPECT_TRUE(run.events_starting("log Background music merge failed").empty());
    EXPECT_EQ(run.events_starting("log Operation done!"),
              (std::vector<std::string>{"log Operation done! Synthesized 20 frames. Saved to: " + c.output}));
    EXPECT_EQ(decoded_frame_count(out), 20);
    if (!c.music.empty()) {
      // Padded with silence up to the video's end, or cut at it.
      EXPECT_NEAR(duration_of(out, "a"), 2.0, 0.1);
      EXPECT_TRUE(fs::exists(c.music));
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos) << entry.path();
  }
}

// The process's peak resident memory, in KiB, since the last reset (or its
// start); 0 where the system does not say.
long peak_rss_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST_F(JobSafetyTest, PipesFoldersAndBombsFailAloneWithinAFixedMemoryBudget) {
  const std::string src = folder("src");
  for (int i = 0; i < 6; ++i) write_grey_image(src + "/" + std::to_string(i) + "-ok.jpg", 40 * i);
  // A pipe nobody writes to: opening it for reading would wait for ever.
  ASSERT_EQ(::mkfifo((src + "/1-pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(src + "/2-folder.jpg");
  test::write_png_bomb(src + "/3-bomb.png", 30000, 30000);
  test::write_jpeg_bomb(src + "/4-bomb.jpg", 20000, 20000);
  ASSERT_LT(fs::file_size(src + "/3-bomb.png"), 1000u);
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);

  const long before = peak_rss_kib(true);
  job.run_and_drain();
  const long peak = peak_rss_kib(false);

  EXPECT_EQ(job.events_starting("log Error"),
            (std::vector<std::string>{
                "log Error: 1-pipe.jpg - is a named pipe, not a regular file",
                "log Error: 2-folder.jpg - is a directory",
                "log Error: 3-bomb.png - declares 30000 x 30000 pixels, more than the 70 megapixels an image "
                "may have",
                "log Error: 4-bomb.jpg - declares 20000 x 20000 pixels, more than a JPEG of its kind "
                "(progressive or "
                "multi-scan) may have: its decoding would hold over 400 MiB",
            }));
  EXPECT_EQ(job.events_starting("log Operation done!"),
            (std::vector<std::string>{"log Operation done! Synthesized 6 frames. Saved to: " + out}));
  EXPECT_EQ(decoded_frame_count(out), 6);
  if (before > 0) {
    // Decoded as declared, the two bombs would take 2.7 GB and 3.6 GB.
    std::cout << "peak RSS of the job's process: " << peak / 1024 << " MiB, " << (peak - before) / 1024
              << " MiB above its start\n";
    EXPECT_LT(peak - before, 128 * 1024);
  }
}

// The brightness cut's quick decode is held to the same budget.
TEST_F(JobSafetyTest, AJpegBombFailsAloneAlsoUnderTheBrightnessCut) {
  const std::string src = folder("src");
  for (int i = 0; i < 3; ++i) write_grey_image(src + "/" + std::to_string(i) + "-ok.jpg", 100);
  test::write_jpeg_bomb(src + "/3-bomb.jpg", 20000, 20000);
  job.state.vid_source_folders.append(src);
  job.settings.vid_save_path.set(dir / "out.mp4");
  job.settings.vid_min_brightness.set(30);

  const long before = peak_rss_kib(true);
  job.run_and_drain();
  const long peak = peak_rss_kib(false);

  EXPECT_EQ(
      job.events_starting("log Error"),
      (std::vector<std::string>{"log Error: 3-bomb.jpg - declares 20000 x 20000 pixels, more than a JPEG "
                                "of its kind (progressive or multi-scan) may have: its decoding would "
                                "hold over 400 MiB"}));
  EXPECT_EQ(decoded_frame_count(dir / "out.mp4"), 3);
  if (before > 0) {
    EXPECT_LT(peak - before, 128 * 1024);
  }
}

// An image that cannot be read fails alone, also when it comes first: the
// next readable one sizes the video. One that reads but makes frames no
// encoder takes fails the job before any frame, naming it.
TEST_F(JobSafetyTest, AFirstImageThatIsNoImageFailsAloneOneThatMakesNoFrameFailsTheJob) {
  const std::string src = folder("src");
  write_grey_image(src + "/b.jpg", 100);
  struct Case {
    std::string name;
    std::string reason;
    std::string resolution = std::string(limits::kDefaultResolution);
  };
  const std::vector<Case> cases = {
      {"a.png", "declares 10000 x 10000 pixels, more than the 70 megapixels an image may have"},
      // Within the limit itself, but scaled to 1920 wide.
      {"a0.png", "makes frames of 1920 x 15720000 pixels, more than the 70 megapixels a frame may have",
       "1080p (1920x1080)"},
      // Sizes the encoder refuses, found once before any frame.
      {"a1.png", "frames of 0 x 0 pixels cannot be encoded: libx264 takes even sides of 2 to 16384 pixels",
       "Original"},
      {"a2.png",
       "frames of 20000 x 2000 pixels cannot be encoded: libx264 takes even sides of 2 to 16384 pixels",
       "Original"},
      {"a.jpg", "is a directory"},
      {"a.jpeg", "is a named pipe, not a regular file"},
      {"a.PNG", "not a JPEG or PNG image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = src + "/" + c.name;
    if (c.name == "a.png") test::write_png_bomb(first, 10000, 10000);
    if (c.name == "a0.png") test::write_png_bomb(first, 8, 65500);
    if (c.name == "a1.png") test::write_png_bomb(first, 1, 1);
    if (c.name == "a2.png") test::write_png_bomb(first, 20000, 2000);
    if (c.name == "a.jpg") fs::create_directory(first);
    if (c.name == "a.jpeg") {
      ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    }
    if (c.name == "a.PNG") test::write_file(first, "JFIF? no.");
    JobHarness run;
    run.state.vid_source_folders.append(src);
    run.settings.vid_save_path.set(dir / "out.mp4");
    run.settings.vid_resolution.set(c.resolution);

    run.run_and_drain();

    // Sizes come from a header that reads; the others never open as images.
    const bool reads = c.name == "a0.png" || c.name == "a1.png" || c.name == "a2.png";
    if (reads) {
      EXPECT_EQ(run.events_starting("log Execution Error"),
                (std::vector<std::string>{"log Execution Error: " + first + ": " + c.reason}));
      EXPECT_TRUE(run.events_starting("log Error").empty());
      EXPECT_TRUE(run.events_starting("log Output").empty());
      EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    } else {
      EXPECT_TRUE(run.events_starting("log Execution Error").empty());
      EXPECT_EQ(run.events_starting("log Error"),
                (std::vector<std::string>{"log Error: " + c.name + " - " + c.reason}));
      EXPECT_EQ(decoded_frame_count(dir / "out.mp4"), 1);
    }
    fs::remove(first);
    fs::remove(dir / "out.mp4");
  }
}

// Every FFmpeg this process has started and not yet reaped.
std::vector<pid_t> ffmpeg_children() {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(ffmpeg)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return pids;
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(JobSafetyTest, AJobThatSavesNothingLeavesTheExistingVideoAsItWas) {
  const std::string outside = folder("outside");  // every image shot at 03:00
  const std::string broken = folder("broken");    // every image's data damaged
  const std::string good = folder("good");
  for (int i = 0; i < 12; ++i) {
    const std::string name = "/" + std::to_string(10 + i);
    write_grey_image(outside + name + ".jpg", 100);
    test::set_capture_time(outside + name + ".jpg", "2024:05:01 03:00:00");
    write_grey_image(good + name + ".jpg", 20 * i);
    write_grey_image(broken + name + ".png", 100);
    std::string png = test::read_file(broken + name + ".png");
    for (std::size_t at = png.find("IDAT") + 10; at < png.size() - 20; ++at) png[at] = '\x5A';
    test::write_file(broken + name + ".png", png);
  }
  // FFmpeg on a full disk: the real encoder, writing to /dev/full.
  const std::string bin = folder("bin");
  test::write_file(bin + "/ffmpeg",
                   "#!/bin/bash\nexec " + test::ffmpeg_path() + " \"${@:1:$#-1}\" -f mp4 file:/dev/full\n");
  fs::permissions(bin + "/ffmpeg", fs::perms::owner_all);
  const std::string music = dir / "music.wav";
  ASSERT_TRUE(test::make_tone(music, 1));

  struct Case {
    const char* what;
    std::string images;
    std::string music;
    std::string path;  // PATH while the job runs; empty: the test's own
    bool kill_ffmpeg;
    std::string reason;
  };
  const std::string out = dir / "out/day.mp4";
  const std::vector<Case> cases = {
      {"every image filtered out", outside, "", "", false,
       "No frame was written; " + out + " was left as it was"},
      {"every image filtered out, with music", outside, music, "", false, "No frame was written; "},
      {"every image damaged", broken, "", "", false, "No frame was written; "},
      {"a full disk", good, "", bin, false, "No space left on device"},
      {"FFmpeg killed", good, "", "", true, "signal 9"},
      {"FFmpeg killed, with music", good, music, "", true, "signal 9"},
  };
  const std::string saved_path = getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const std::string older = "an older video, to be kept byte for byte";
    test::write_file(out, older);
    JobHarness run;
    run.state.vid_source_folders.append(c.images);
    run.settings.vid_save_path.set(out);
    run.settings.vid_audio_path.set(c.music);
    run.settings.filter_enable.set(true);
    run.settings.filter_start.set("08:00");
    run.settings.filter_end.set("18:00");
    run.run_posts_at_once = true;
    run.on_status = [&](int current, int, int) {
      if (c.kill_ffmpeg && current == 5)
        for (pid_t pid : ffmpeg_children()) ::kill(pid, SIGKILL);
    };
    if (!c.path.empty()) setenv("PATH", c.path.c_str(), 1);

    run.run();
    setenv("PATH", saved_path.c_str(), 1);

    const auto failures = run.events_starting("log Execution Error: ");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.reason), std::string::npos) << failures[0];
    EXPECT_EQ(run.events.back(), std::string("finished ") + (c.images == good ? "failed" : "no_frames"));
    EXPECT_TRUE(run.events_starting("log Operation done!").empty());
    EXPECT_TRUE(run.events_starting("info").empty());
    // The encoder's failure ends the job at once: no line per later image.
    EXPECT_EQ(run.events_starting("log Error: ").size(), c.images == broken ? 12u : 0u);
    EXPECT_EQ(test::read_file(out), older);
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"day.mp4"});
    EXPECT_TRUE(ffmpeg_children().empty());
  }
}

TEST_F(JobSafetyTest, AnOutputThatIsAnInputOrCannotBeWrittenIsRefusedBeforeAnyWork) {
  const std::string src = folder("src");
  write_grey_image(src + "/a.jpg", 100);
  write_grey_image(src + "/b.png", 150);
  const std::string music = dir / "music.mp4";
  ASSERT_TRUE(test::make_tone(music, 1));
  const std::string image_bytes = test::read_file(src + "/a.jpg");
  const std::string music_bytes = test::read_file(music);

  struct Case {
    std::string output;
    std::string reason;
    bool scanned;              // refused after the scan (the images are known only then)
    std::string audio = {};    // the music when not `music`; a named pipe
    std::string link_to = {};  // the output made a link to this first
  };
  const std::string pipe = dir / "pipe.mp3";
  const std::vector<Case> cases = {
      // A name of the codec's container can't be an image's; one without
      // an extension can lead to one.
      {src + "/a.jpg", src + "/a.jpg: H.264 is written into a .mp4 file, not .jpg", false},
      {dir / "latest", dir / "latest: the output is one of the images", true, {}, src + "/../src/b.png"},
      {music, music + ": the output is the music file", false},
      {dir / "no-folder/out.mp4",
       "Cannot create a file in " + (dir / "no-folder") + ": No such file or directory", false},
      {src, src + ": is a directory", false},
      {dir / "out.mp4", pipe + ": the music is not a regular file", false, pipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    JobHarness run;
    run.state.vid_source_folders.append(src);
    run.settings.vid_save_path.set(c.output);
    if (!c.audio.empty()) {
      ASSERT_EQ(::mkfifo(c.audio.c_str(), 0600), 0);
    }
    run.settings.vid_audio_path.set(c.audio.empty() ? music : c.audio);
    if (!c.link_to.empty()) fs::create_symlink(c.link_to, c.output);

    run.run_and_drain();
    if (!c.audio.empty()) fs::remove(c.audio);
    if (!c.link_to.empty()) fs::remove(c.output);

    std::vector<std::string> expected = {"log Background music detected; it will be merged after synthesis."};
    if (c.scanned) expected.push_back("log Scanning all folders...");
    expected.insert(expected.end(), {"log Execution Error: " + c.reason, "finished failed"});
    EXPECT_EQ(run.events, expected);
    EXPECT_EQ(test::read_file(src + "/a.jpg"), image_bytes);
    EXPECT_EQ(test::read_file(music), music_bytes);
    EXPECT_EQ(names_in(src), (std::vector<std::string>{"a.jpg", "b.png"}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"music.mp4", "src"}));
  }
}

// True while the process `pid` exists and has not ended (a zombie has).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// Encoders that end without error but without the video, and one that
// hangs: the job fails with a reason, the older video keeps its bytes, and
// neither a child nor a temporary file is left.
TEST_F(JobSafetyTest, AnEncoderThatLiesOrHangsLeavesTheOldVideoAndNothingBehind) {
  const std::string src = folder("src");
  // Frames larger than a pipe's buffer: a write to an encoder that takes
  // nothing blocks at the first frame.
  for (int i = 0; i < 12; ++i)
    write_grey_image(src + "/" + std::to_string(10 + i) + ".jpg", 20 * i, 320, 240);
  const std::string two_frames = dir / "two.mp4";
  ASSERT_TRUE(test::succeeds({test::ffmpeg_path(), "-v", "error", "-f", "lavfi", "-i",
                              "testsrc2=s=320x240:r=10", "-frames:v", "2", "-c:v", "libx264", two_frames}));
  const std::string pid_file = dir / "encoder.pid";
  struct Case {
    const char* what;
    std::string script;
    bool stop;  // a stop request once the encoder runs
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"exits 0 without writing", "exec cat >/dev/null\n", false,
       "FFmpeg ended without error, but it left no playable video; "},
      {"writes two frames of twelve",
       "cat >/dev/null\nout=\"${@: -1}\"\ncp " + two_frames + " \"${out#file:}\"\n", false,
       "FFmpeg ended without error, but its video holds 2 of the 12 frames written; "},
      {"writes a broken file", "cat >/dev/null\nout=\"${@: -1}\"\necho moov > \"${out#file:}\"\n", false,
       "it left no playable video"},
      {"hangs, then a stop", "exec sleep 1000\n", true, " s after the stop and was ended"},
  };
  const std::string bin = folder("bin");
  const std::string saved_path = getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    fs::remove(pid_file);
    const std::string out = dir / "out/day.mp4";
    const std::string older = "an older video, to be kept byte for byte";
    test::write_file(out, older);
    test::write_file(bin + "/ffmpeg", "#!/bin/bash\necho $$ > " + pid_file + "\n" + c.script);
    fs::permissions(bin + "/ffmpeg", fs::perms::owner_all);
    JobHarness run;
    run.state.vid_source_folders.append(src);
    run.settings.vid_save_path.set(out);
    run.run_posts_at_once = true;
    setenv("PATH", (bin + ":" + saved_path).c_str(), 1);

    ASSERT_TRUE(run.start());
    while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) std::this_thread::sleep_for(10ms);
    const pid_t encoder = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
    const auto stop_time = std::chrono::steady_clock::now();
    if (c.stop) run.job.request_stop();
    run.job.wait();
    const auto wind_down = std::chrono::steady_clock::now() - stop_time;
    setenv("PATH", saved_path.c_str(), 1);

    const auto failures = run.events_starting("log Execution Error: ");
    ASSERT_EQ(failures.size(), 1u) << (run.events.empty() ? "" : run.events.back());
    EXPECT_NE(failures[0].find(c.reason), std::string::npos) << failures[0];
    EXPECT_TRUE(run.events_starting("log Operation done!").empty());
    EXPECT_EQ(test::read_file(out), older);
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"day.mp4"});
    EXPECT_FALSE(alive(encoder));
    if (c.stop) {
      EXPECT_LT(wind_down, kStopGrace + 5s);
    }
  }
}

}  // namespace
}  // namespace qc
