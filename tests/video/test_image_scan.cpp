#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/image_scan.h"
#include "video/synthesis_job.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(CalculateTargetSize, PresetsScaleByWidthInDoublesThenEvenOut) {
  struct Row {
    int w, h;
    std::string mode;
    TargetSize expected;
  };
  const std::vector<Row> rows = {
      {616, 462, "720p (1280x720)", {1280, 958}},   // 462 * (1280/616) is just below 960
      {1280, 960, "4K (3840x2160)", {3840, 2880}},  // scales up
      {641, 481, "Original", {640, 480}},
      {960, 1280, "1080p (1920x1080)", {1920, 2560}},  // portrait stays portrait
      {641, 481, "original", {640, 480}},              // unknown text keeps the size
      {100, 50, "4K or 1080p", {3840, 1920}},          // 4K is tested first
      {1, 1, "Original", {0, 0}},
      {100000, 10, "720p", {1280, 0}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(calculate_target_size(r.w, r.h, r.mode), r.expected) << r.w << "x" << r.h << " " << r.mode;
  }
}

TEST(ImageScan, PatternsAreCaseSensitiveAndSkipHiddenNames) {
  struct Row {
    std::string name;
    bool matches_any;
  };
  const std::vector<Row> rows = {
      {"a.jpg", true},  {"b.JPG", true},     {"c.png", true},   {"d.PNG", true},      {"e.jpeg", true},
      {"f.Jpg", false}, {"g.JPEG", false},   {".h.jpg", false}, {"i.jpg.txt", false}, {"jpg", false},
      {".jpg", false},  {"x.tar.png", true}, {"k.jpgx", false},
  };
  for (const auto& r : rows) {
    int matched = 0;
    for (auto pattern : kImagePatterns) matched += matches_image_pattern(r.name, pattern) ? 1 : 0;
    EXPECT_EQ(matched, r.matches_any ? 1 : 0) << r.name;
  }
}

TEST(ImageScan, ListsFolderByFolderAndPatternByPatternTakingFolderNamesLiterally) {
  TempDir dir;
  const std::string odd = dir / "shots [1]?*";
  const std::string lookalike = dir / "shots 1x";  // what the folder name would match as a glob
  const std::string plain = dir / "plain";
  for (const auto& f : {odd, lookalike, plain}) fs::create_directory(f);
  for (const auto& n : {"b.png", "a.JPG", "c.jpg", ".d.jpg", "e.txt"}) write_file(odd + "/" + n, "x");
  write_file(lookalike + "/z.jpg", "x");
  write_file(plain + "/p.jpeg", "x");
  fs::create_directory(plain + "/sub.jpg");  // any kind of entry counts by its name
  write_file(plain + "/sub.jpg/deep.jpg", "x");
  write_file(dir / "not_a_folder.jpg", "x");

  const std::vector<std::string> found =
      scan_image_folders({odd, dir / "missing", dir / "not_a_folder.jpg", plain + "/"});
  EXPECT_EQ(found, (std::vector<std::string>{odd + "/c.jpg", odd + "/b.png", odd + "/a.JPG",
                                             plain + "/sub.jpg", plain + "/p.jpeg"}));
}

// One folder reached under two names is scanned once; files left out only
// for the letter case of their extension are counted, nothing else is.
TEST(ImageScan, AFolderGivenTwiceCountsOnceAndCaseVariantsAreCounted) {
  TempDir dir;
  const std::string shots = dir / "shots";
  fs::create_directory(shots);
  for (const auto& n : {"a.jpg", "b.JPEG", "c.Jpg", "d.Png", "e.jPeG", ".f.JPEG", "g.txt", "h.JPG.bak"})
    write_file(shots + "/" + n, "x");
  fs::create_directory_symlink(shots, dir / "link");

  const FolderScan scan = scan_source_folders({shots, shots + "/", dir / "link", dir / "shots/../shots"});
  EXPECT_EQ(scan.images, std::vector<std::string>{shots + "/a.jpg"});
  EXPECT_EQ(scan.left_out, 4);
}

TEST(ImageScan, AFolderThatCannotBeReadIsNamedWithItsReason) {
  TempDir dir;
  write_file(dir / "file.jpg", "x");
  EXPECT_EQ(source_folder_problem(dir.path()), std::nullopt);
  EXPECT_EQ(source_folder_problem(dir / "typo"), dir / "typo" + ": No such file or directory");
  EXPECT_EQ(source_folder_problem(dir / "file.jpg"), dir / "file.jpg" + ": Not a directory");
  fs::create_directory(dir / "closed");
  fs::permissions(dir / "closed", fs::perms::none);
  if (::geteuid() != 0) {  // root reads every folder
    EXPECT_EQ(source_folder_problem(dir / "closed"), dir / "closed" + ": Permission denied");
  }
  fs::permissions(dir / "closed", fs::perms::owner_all);
}

TEST(ImageScan, SortsByCodePointNotByUtf16Units) {
  // U+FF5E (EF BD 9E) sorts before U+1F600 (F0 9F 98 80) by code point; UTF-16
  // units would put the surrogate pair D83D first.
  std::vector<std::string> paths = {"/b/\xF0\x9F\x98\x80.jpg", "/b/\xEF\xBD\x9E.jpg", "/b/Z.jpg", "/a/z.jpg",
                                    "/b/a.jpg"};
  sort_by_code_point(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/z.jpg", "/b/Z.jpg", "/b/a.jpg", "/b/\xEF\xBD\x9E.jpg",
                                             "/b/\xF0\x9F\x98\x80.jpg"}));
}

// Subfolders at any depth, in path order once sorted, each folder once:
// links to folders, hidden folders and file servers' thumbnail folders are
// left alone.
TEST(ImageScan, RecursiveScanReadsRealSubfoldersOnce) {
  TempDir dir;
  const std::string top = dir / "archive";
  for (const char* sub : {"20261102", "20261101/late", "2026/11/03", ".hidden", "@eaDir", "#recycle"})
    fs::create_directories(top + "/" + sub);
  for (const char* f : {"a.jpg", "20261102/0800.jpg", "20261101/0900.jpg", "20261101/late/2300.png",
                        "2026/11/03/0700.JPG", ".hidden/x.jpg", "@eaDir/SYNOPHOTO_THUMB_XL.jpg",
                        "#recycle/y.jpg", "20261101/notes.txt", "20261101/0910.Jpg"})
    write_file(top + "/" + f, "x");
  fs::create_directory_symlink(top, top + "/20261101/loop");       // a loop back up
  fs::create_directory_symlink(top + "/20261102", top + "/copy");  // a second name
  fs::create_directories(dir / "outside/2026");
  write_file(dir / "outside/2026/z.jpg", "x");

  FolderScan scan = scan_source_folders({top, dir / "outside"}, true);
  sort_by_code_point(scan.images);
  EXPECT_EQ(scan.images,
            (std::vector<std::string>{top + "/2026/11/03/0700.JPG", top + "/20261101/0900.jpg",
                                      top + "/20261101/late/2300.png", top + "/20261102/0800.jpg",
                                      top + "/a.jpg", dir / "outside/2026/z.jpg"}));
  EXPECT_EQ(scan.per_folder, (std::vector<std::size_t>{5, 1}));
  EXPECT_EQ(scan.left_out, 1);
  // A subfolder also given itself is read once, under the name met first.
  EXPECT_EQ(scan_source_folders({top + "/20261102", top}, true).per_folder, (std::vector<std::size_t>{1, 4}));
  // Without the flag, the folder alone.
  EXPECT_EQ(scan_image_folders({top}), std::vector<std::string>{top + "/a.jpg"});
}

// A tree deeper than a path may be long: every folder holds one image, and
// those whose paths reach the limit are counted, not listed.
TEST(ImageScan, ImagesBeyondThePathLimitAreCounted) {
  TempDir dir;
  const std::string top = dir / "deep";
  fs::create_directory(top);
  const std::string level(200, 'd');
  // Made through open folders: the deeper paths cannot be named.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::size_t length = top.size();
  std::size_t reachable = 0;
  for (int k = 0; k < 30; ++k) {
    const int image = ::openat(fd, "a.jpg", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(image, 0);
    ::close(image);
    if (length + 6 < PATH_MAX) ++reachable;
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    length += 1 + level.size();
  }
  ::close(fd);
  ASSERT_GT(length, PATH_MAX + 2 * (level.size() + 1));

  const FolderScan scan = scan_source_folders({top}, true);
  EXPECT_EQ(scan.images.size(), reachable);
  EXPECT_EQ(scan.too_deep, static_cast<int>(30 - reachable));
  for (const std::string& path : scan.images) EXPECT_LT(path.size(), static_cast<std::size_t>(PATH_MAX));
  // Cut into short trees for TempDir to remove.
  std::string at = top;
  for (int k = 0; fs::exists(at + "/" + level); ++k) {
    const std::string next = dir / ("cut" + std::to_string(k));
    fs::rename(at + "/" + level, next);
    at = next;
  }
}

}  // namespace
}  // namespace qc
