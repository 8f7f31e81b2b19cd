/*
 * Tests locate_ffmpeg, which picks an FFmpeg binary from a resource directory before falling back
 * to a colon-separated search path, using a throwaway directory per case. In the resource
 * directory it prefers some names over others, accepts only regular files, and tries to set the
 * chosen file's mode to 0755 without failing if it cannot. On the search path it takes the first
 * executable named ffmpeg. If nothing is found it throws a std::runtime_error that names the
 * resource directory. Called without arguments, it searches the running executable's directory and
 * the process's own search path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/ffmpeg_locator.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Writes a two-line shell script and sets its mode. The tests pass modes without execute bits, so
// a later 0755 shows that the locator changed the mode itself.
void make_file(const std::string& path, fs::perms mode) {
  test::write_file(path, "#!/bin/sh\nexit 0\n");
  fs::permissions(path, mode);
}

TEST(LocateFfmpeg, TakesTheFirstOfTheFourNamesInTheResourceDirectory) {
  struct Row {
    std::vector<std::string> present;
    std::string expected;
  };
  // Each row adds a name that outranks the one expected in the row before it, so the rows together
  // fix the ranking of the four names.
  const Row rows[] = {
      {{"ffmpeg.exe"}, "ffmpeg.exe"},
      {{"ffmpeg.exe", "ffmpeg-osx64-v4.2.2"}, "ffmpeg-osx64-v4.2.2"},
      {{"ffmpeg.exe", "ffmpeg-osx64-v4.2.2", "ffmpeg-osx-v4.2.2"}, "ffmpeg-osx-v4.2.2"},
      {{"ffmpeg.exe", "ffmpeg"}, "ffmpeg"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    SCOPED_TRACE(row.expected);
    for (const auto& name : row.present)
      make_file(dir / name, fs::perms::owner_read | fs::perms::owner_write);
    // Also on PATH: the resource directory still comes first.
    EXPECT_EQ(locate_ffmpeg(dir.path(), "/usr/bin"), dir / row.expected);
    // The file was created 0600, so 0755 here can only come from the locator.
    EXPECT_EQ(fs::status(dir / row.expected).permissions(), fs::perms(0755));
  }
}

// The permission change may fail (a read-only or immutable file); the found
// file is still the result.
TEST(LocateFfmpeg, AFailedPermissionChangeStillYieldsTheFile) {
  TempDir dir;
  const std::string exe = dir / "ffmpeg.exe";
  make_file(exe, fs::perms(0744));
  const int fd = ::open(exe.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The comma operator sets the immutable flag only after the flags were read. If either ioctl
  // fails, the test is skipped, because the permission change could not be made to fail.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
    ::close(fd);
    GTEST_SKIP() << "this file system cannot make a file immutable";
  }
  std::string found;
  // The chmod fails on an immutable file, and the search must still return the file rather than
  // throw.
  EXPECT_NO_THROW(found = locate_ffmpeg(dir.path(), ""));
  // The mode is read while the file is still immutable, so it shows the state the locator left
  // behind.
  const auto mode = fs::status(exe).permissions();
  // The flag is cleared before closing so that TempDir can delete the file.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(found, exe);
  EXPECT_EQ(mode, fs::perms(0744));  // the change really failed
}

// Only regular files are candidates: a folder, a pipe or a dangling link
// named "ffmpeg" is passed over for the FFmpeg on the search path, and
// keeps its mode.
TEST(LocateFfmpeg, EntriesThatAreNoRegularFilesArePassedOverAndLeftAsTheyAre) {
  TempDir resources, bin;
  make_file(bin / "ffmpeg", fs::perms(0755));
  fs::create_directory(resources / "ffmpeg");
  fs::permissions(resources / "ffmpeg", fs::perms(0700));
  ASSERT_EQ(::mkfifo((resources / "ffmpeg-osx-v4.2.2").c_str(), 0600), 0);
  // A dangling link: fs::status on it reports not-found, so it is passed over like the folder and
  // the pipe.
  fs::create_symlink(resources / "nothing", resources / "ffmpeg.exe");

  EXPECT_EQ(locate_ffmpeg(resources.path(), bin.path()), bin / "ffmpeg");
  EXPECT_EQ(fs::status(resources / "ffmpeg").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(resources / "ffmpeg-osx-v4.2.2").permissions(), fs::perms(0600));
  // Checks that the locator's mode change did not create the link's missing target.
  EXPECT_FALSE(fs::exists(resources / "nothing"));
}

TEST(LocateFfmpeg, FallsBackToAnExecutableOnTheSearchPath) {
  TempDir resources, first, second;
  make_file(first / "ffmpeg", fs::perms(0644));  // not executable: skipped
  make_file(second / "ffmpeg", fs::perms(0755));
  // The string has an empty entry at the front and one between the two folders, and neither yields
  // a result here. The first folder's ffmpeg lacks execute bits, so the second folder's wins.
  const std::string path = ":" + first.path() + "::" + second.path();
  EXPECT_EQ(locate_ffmpeg(resources.path(), path), second / "ffmpeg");
}

TEST(LocateFfmpeg, FailsWithAReasonWhenNothingIsFound) {
  TempDir resources, empty;
  try {
    locate_ffmpeg(resources.path(), empty.path());
    FAIL() << "no FFmpeg should be found";
  } catch (const std::runtime_error& e) {
    // The message must carry both the fixed phrase and the searched resource directory, so the
    // user sees where the search looked.
    EXPECT_NE(std::string(e.what()).find("FFmpeg not found"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(resources.path()), std::string::npos) << e.what();
  }
}

TEST(LocateFfmpeg, DefaultsToTheExecutablesDirectoryAndPath) {
  // The default directory is the running binary's real directory, with links resolved through
  // canonical.
  EXPECT_EQ(executable_dir(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(fs::path(locate_ffmpeg()).filename(), "ffmpeg");
}

}  // namespace
}  // namespace qc
