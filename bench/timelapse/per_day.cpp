// One frame per day from a long archive: 10,000 frames of 640 x 360, one every
// ten minutes for about 70 days (EXIF capture times, dark nights), made into
// a time-lapse with one frame per day around 12:00. The job should spend its
// time finding the images and reading their capture times, not decoding:
// prints the time of each phase, how many images were decoded, and what
// decoding every image would have cost.
//
//   bench_per_day [ARCHIVE_DIR]   (made on first use; default /tmp/qc_per_day_archive)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "base/dispatcher.h"
#include "base/ui_bridge.h"
#include "video/image_loader.h"
#include "video/synthesis_job.h"
#include "video/synthesis_request.h"
#include "video/video_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 10'000;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kMinutesApart = 10;

double load_average() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A JPEG of a textured scene whose brightness follows the hour (dark at night).
std::string scene_jpeg(int hour) {
  cv::Mat img(kHeight, kWidth, CV_8UC3);
  cv::RNG rng(static_cast<std::uint64_t>(hour) + 1);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  // Soft texture, so that the frames cost the encoder what photos do.
  cv::GaussianBlur(img, img, {0, 0}, 6);
  cv::normalize(img, img, 0, 255, cv::NORM_MINMAX);
  const double daylight = hour >= 6 && hour < 20 ? 1.0 : 0.12;
  img.convertTo(img, -1, daylight, 0);
  std::vector<unsigned char> bytes;
  cv::imencode(".jpg", img, bytes, {cv::IMWRITE_JPEG_QUALITY, 85});
  return {bytes.begin(), bytes.end()};
}

// The JPEG with an APP1 segment holding DateTimeOriginal put after its SOI.
std::string with_capture_time(const std::string& jpeg, const std::string& value) {
  Exiv2::ExifData exif;
  exif["Exif.Photo.DateTimeOriginal"] = value;
  Exiv2::Blob tiff;
  Exiv2::ExifParser::encode(tiff, Exiv2::bigEndian, exif);
  const std::size_t length = 2 + 6 + tiff.size();
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  app1 += std::string("Exif\0\0", 6);
  app1.append(tiff.begin(), tiff.end());
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

void make_archive(const fs::path& dir) {
  if (fs::exists(dir / "done")) return;
  fs::create_directories(dir);
  std::vector<std::string> scenes;
  for (int hour = 0; hour < 24; ++hour) scenes.push_back(scene_jpeg(hour));
  for (int i = 0; i < kFrames; ++i) {
    const int minutes = i * kMinutesApart;
    const int day = 1 + minutes / 1440;
    const int hour = minutes / 60 % 24;
    const int minute = minutes % 60;
    const int month = day <= 31 ? 1 : day <= 59 ? 2 : 3;
    const int mday = day <= 31 ? day : day <= 59 ? day - 31 : day - 59;
    char value[32];
    std::snprintf(value, sizeof value, "2026:%02d:%02d %02d:%02d:00", month, mday, hour, minute);
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.jpg", i);
    std::ofstream(dir / name, std::ios::binary)
        << with_capture_time(scenes[static_cast<std::size_t>(hour)], value);
  }
  std::ofstream(dir / "done") << "";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path archive = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/qc_per_day_archive");
  // Only a folder this benchmark made (or an empty or new one) is written
  // into: the frames and the video would replace files of the same names.
  std::error_code ec;
  if (fs::exists(archive, ec) && !fs::exists(archive / "frames" / "done", ec) && !fs::is_empty(archive, ec)) {
    std::fprintf(stderr, "%s holds files this benchmark did not make: name a new or empty folder\n",
                 archive.c_str());
    return 2;
  }
  const auto made = Clock::now();
  make_archive(archive / "frames");
  std::printf("archive: %d frames of %dx%d in %s (ready in %.1f s)\n", kFrames, kWidth, kHeight,
              archive.c_str(), seconds_since(made));

  qc::set_current_lang("en");
  qc::VideoState state;
  qc::SynthesisRequest request;
  request.folders = {(archive / "frames").string()};
  request.output_path = (archive / "per_day.mp4").string();
  request.deflicker = false;
  request.fps = 10;
  request.per_day = 1;
  request.around = {12, 0, 0};

  qc::Dispatcher queue;
  const auto start = Clock::now();
  double found_at = 0;
  double output_at = 0;
  qc::UiBridge ui([&](qc::UiBridge::Closure c) { queue.post(std::move(c)); },
                  [&](const std::string& line) {
                    std::fprintf(stderr, "%6.2f s  %s", seconds_since(start), line.c_str());
                    // Found: the scan is over; Output: the capture times are read.
                    if (line.find("] Found ") != std::string::npos) found_at = seconds_since(start);
                    if (line.find("] Output: ") != std::string::npos) output_at = seconds_since(start);
                  });
  qc::SynthesisResult result;
  qc::VideoView view;
  view.finished = [&](const qc::SynthesisResult& r) {
    result = r;
    queue.post_quit();
  };
  {
    qc::SynthesisJob job(state, ui, view);
    job.start(request);
    queue.run();
  }
  const double total = seconds_since(start);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const int selected_out = result.images_selected_out.value_or(0);
  const int decoded = result.total_images - selected_out - result.images_filtered;

  // What decoding (and nothing else) costs per image here, from a sample.
  const int sample = 200;
  const auto decoding = Clock::now();
  for (int i = 0; i < sample; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.jpg", i * (kFrames / sample));
    (void)qc::load_rgb_image((archive / "frames" / name).string());
  }
  const double per_decode = seconds_since(decoding) / sample;

  std::printf("--per-day 1 --around 12:00: %d images, %d frames, %d left out by the selection, %d gaps\n",
              result.total_images, result.frames_written, selected_out, static_cast<int>(result.gaps.size()));
  std::printf("images decoded: %d of %d (about %.2f s of decoding)\n", decoded, result.total_images,
              decoded * per_decode);
  std::printf("scan %.2f s | capture times %.2f s | frames and encoding %.2f s | whole job %.2f s\n",
              found_at, output_at - found_at, total - output_at, total);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf(
      "CPU time: job %.2f s, FFmpeg %.2f s; load average %.1f on %ld cores (other work stretches "
      "the wall times)\n",
      cpu_seconds(self), cpu_seconds(children), load_average(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("decoding one image %.2f ms: all %d would take %.2f s on one core, %.1fx the whole job\n",
              per_decode * 1000, result.total_images, per_decode * result.total_images,
              per_decode * result.total_images / total);
  return result.outcome == qc::SynthesisResult::Outcome::completed ? 0 : 1;
}
