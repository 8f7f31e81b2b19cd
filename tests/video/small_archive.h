// Two small folders of real JPEGs with known EXIF capture times, for the
// summary before Start: "a" holds six frames over two days, "b" two frames of
// one day and one without EXIF, and a text file that is no image.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "video/job_harness.h"

namespace qc::test {

struct SmallArchive {
  std::string a;
  std::string b;
};

// In path order: a/d1_06 a/d1_12 a/d1_18 a/d2_06 a/d2_12 a/d2_18 (2026-12-01
// and -02 at 06:00, 12:00, 18:00), then b/x_1 (2026-12-05 09:00), b/x_2
// (15:00), b/x_3 (no EXIF). Every frame is grey 128 but a/d1_12 (40) and
// b/x_1 (90) and b/x_3 (200); all are 320 x 240.
inline SmallArchive write_small_archive(const TempDir& dir) {
  SmallArchive archive{dir / "a", dir / "b"};
  std::filesystem::create_directories(archive.a);
  std::filesystem::create_directories(archive.b);
  const auto frame = [](const std::string& path, int level, const char* when) {
    write_grey_image(path, level, 320, 240);
    if (when != nullptr) set_capture_time(path, when);
  };
  for (const int day : {1, 2}) {
    for (const int hour : {6, 12, 18}) {
      char name[32];
      char when[32];
      std::snprintf(name, sizeof name, "/d%d_%02d.jpg", day, hour);
      std::snprintf(when, sizeof when, "2026:12:%02d %02d:00:00", day, hour);
      frame(archive.a + name, day == 1 && hour == 12 ? 40 : 128, when);
    }
  }
  frame(archive.b + "/x_1.jpg", 90, "2026:12:05 09:00:00");
  frame(archive.b + "/x_2.jpg", 128, "2026:12:05 15:00:00");
  frame(archive.b + "/x_3.jpg", 200, nullptr);
  write_file(archive.b + "/notes.txt", "not an image");
  return archive;
}

}  // namespace qc::test
