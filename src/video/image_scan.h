// Collecting the image files of the synthesis job's source folders.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qc {

// The name patterns of the JPEG and PNG stills, in the order the scan
// applies them. Each is a star followed by literal text, matched
// case-sensitively, so a file matches at most one of them. The other kinds
// (RAW, HEIF, recordings) take their endings in any letter case; see
// video/sources/frame_source.h.
inline constexpr std::array<std::string_view, 5> kImagePatterns{"*.jpg", "*.jpeg", "*.png", "*.JPG", "*.PNG"};

// True when the entry name `name` matches `pattern` (a star for any run of
// characters, then literal text). Names beginning with "." never match.
bool matches_image_pattern(std::string_view name, std::string_view pattern);

// Why `folder` cannot serve as a source folder ("<folder>: No such file or
// directory", "<folder>: Not a directory", "<folder>: Permission denied"), or
// nothing when its images can be listed and opened. For a front end to
// refuse it before a job starts.
std::optional<std::string> source_folder_problem(const std::string& folder);

struct FolderScan {
  std::vector<std::string> images;
  // Files named as JPEG or PNG images whose extension no pattern takes
  // because of its letter case (".JPEG", ".Jpg", ".Png").
  int left_out = 0;
  // Images whose paths reach the system's limit on a path (PATH_MAX bytes):
  // no program can open them by name, so they are counted, not listed.
  int too_deep = 0;
  // How many of `images` each folder gave, index for index with the folders
  // handed in (their images follow one another in that order); 0 for a
  // folder scanned before under another name or that cannot be listed.
  std::vector<std::size_t> per_folder;
};

// For each folder in order, and within it for each source and each of its
// patterns in order (frame_sources()), the paths of the entries directly
// inside the folder whose names match: the
// folder text as given (never interpreted as a pattern), a "/" unless it
// already ends with one, the entry's name. A folder reached again under
// another name (the same device and inode) is scanned once. A missing
// folder, or a path that is not a folder, contributes nothing.
//
// `recursive` adds the images of the subfolders, at any depth, to their
// folder's: only real folders are entered, never a link to one (so a link
// to a parent makes no loop and a link to a sibling no second copy), and
// not those whose names begin with ".", "@", "#" or "$" (hidden folders,
// file servers' thumbnails and recycle bins). A subfolder that cannot be
// listed contributes nothing.
FolderScan scan_source_folders(const std::vector<std::string>& folders, bool recursive = false);
// The images of scan_source_folders.
std::vector<std::string> scan_image_folders(const std::vector<std::string>& folders, bool recursive = false);

// Ascending order of the UTF-8 bytes, which is the order of code points.
void sort_by_code_point(std::vector<std::string>& paths);

}  // namespace qc
