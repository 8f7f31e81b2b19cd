// Collecting the image files of the synthesis job's source folders.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qc {

// The name patterns of the scan, in the order it applies them. Each is a
// star followed by literal text, matched case-sensitively, so a file matches
// at most one of them.
inline constexpr std::array<std::string_view, 5> kImagePatterns{"*.jpg", "*.jpeg", "*.png", "*.JPG", "*.PNG"};

// True when the entry name `name` matches `pattern` (a star for any run of
// characters, then literal text). Names beginning with "." never match.
bool matches_image_pattern(std::string_view name, std::string_view pattern);

// For each folder in order, and within it for each pattern in order, the
// paths of the entries directly inside the folder whose names match: the
// folder text as given (never interpreted as a pattern), a "/" unless it
// already ends with one, the entry's name. A missing folder, or a path that
// is not a folder, contributes nothing.
std::vector<std::string> scan_image_folders(const std::vector<std::string>& folders);

// Ascending order of the UTF-8 bytes, which is the order of code points.
void sort_by_code_point(std::vector<std::string>& paths);

}  // namespace qc
