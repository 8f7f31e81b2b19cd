// Frames per second and peak memory of one frame source's path:
//   bench_sources make-dng FILE WIDTH HEIGHT [preview]
//   bench_sources decode FILE-OR-RECORDING WIDTH HEIGHT [EVERY-SECONDS]
// `decode` lists the file's frames (one per EVERY-SECONDS of a recording),
// prepares each for WIDTH x HEIGHT frames as the frame loop does (its
// read-ahead on this machine's cores), and prints the path the frames took,
// frames per second and the process's peak resident memory (getrusage).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/dng_file.h"
#include "video/image_prefetch.h"
#include "video/sources/frame_source.h"

namespace {

const char* route_name(qc::DecodeRoute route) {
  switch (route) {
    case qc::DecodeRoute::decoded:
      return "decoded";
    case qc::DecodeRoute::preview:
      return "RAW preview";
    case qc::DecodeRoute::half_size:
      return "RAW half size";
    case qc::DecodeRoute::full_size:
      return "RAW full size";
    case qc::DecodeRoute::keyframe:
      return "keyframes";
    case qc::DecodeRoute::any_frame:
      return "every frame";
  }
  return "?";
}

long peak_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

int make_dng(const std::string& path, int width, int height, bool preview) {
  qc::test::DngContent content;
  content.width = width;
  content.height = height;
  content.date_time_original = "2026:11:05 12:00:00";
  if (preview) {
    // A camera's preview is a photograph: smooth, with some detail (noise
    // would make a JPEG ten times the size of a real one).
    cv::Mat small(height / 16, width / 16, CV_8UC3);
    cv::randu(small, 0, 255);
    cv::Mat picture;
    cv::resize(small, picture, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::imencode(".jpg", picture, content.preview_jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
    content.preview_width = width;
    content.preview_height = height;
  }
  return qc::test::write_dng(path, content) ? 0 : 1;
}

int decode(const std::string& path, int width, int height, double every) {
  const auto start = std::chrono::steady_clock::now();
  const qc::FrameList list = qc::list_frames({path}, qc::FrameListing{every});
  const double listed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  qc::FrameOptions options;
  options.target = cv::Size(width, height);
  qc::ImagePrefetcher prefetcher(list.ids, {}, options);
  std::map<std::string, int> routes;
  int failed = 0;
  for (std::size_t i = 0; i < list.ids.size(); ++i) {
    const qc::PreparedImage image = prefetcher.take(i);
    if (!image.frame_error.empty() || !image.open_error.empty()) {
      if (failed++ == 0) std::fprintf(stderr, "%s%s\n", image.open_error.c_str(), image.frame_error.c_str());
      continue;
    }
    routes[route_name(image.route)] += 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu frames at %dx%d in %.2f s (listing %.2f s): %.2f frames/s; peak memory %ld MiB;",
              path.c_str(), list.ids.size(), width, height, seconds, listed,
              static_cast<double>(list.ids.size()) / seconds, peak_mib());
  for (const auto& [route, n] : routes) std::printf(" %s %d", route.c_str(), n);
  std::printf(" failed %d\n", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 4 && args[0] == "make-dng")
    return make_dng(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args.size() > 4);
  if (args.size() >= 4 && args[0] == "decode")
    return decode(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                  args.size() > 4 ? std::atof(args[4].c_str()) : 60);
  std::fprintf(stderr,
               "usage: bench_sources make-dng FILE WIDTH HEIGHT [preview]\n"
               "       bench_sources decode FILE WIDTH HEIGHT [EVERY-SECONDS]\n");
  return 2;
}
