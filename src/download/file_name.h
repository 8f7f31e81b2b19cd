// The file name under which a URL is saved.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace qc {

// The last segment of the URL's path (after its last "/" or "\"), as it
// stands: no percent-decoding, case and extension kept. When that segment is
// empty or holds no ".", the MD5 of the URL's bytes in lower-case hex plus
// ".jpg". When the URL can't be split at all, "unknown_<Unix seconds>.jpg".
// A name over kMaxFileNameBytes is shortened (fit_file_name).
std::string get_filename(std::string_view url);
// The same, with the clock of the last-resort name given.
std::string get_filename(std::string_view url, std::time_t now);

// The longest file name the engine gives (NAME_MAX of Linux's file
// systems). Bodies are received into unnamed files or under temporary
// names of their own, so a name may use all of it.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `name` when it has at most kMaxFileNameBytes bytes; else its start, "~",
// 16 hex digits of the MD5 of the whole name and its extension (the last
// "." and up to 16 bytes after it), kMaxFileNameBytes bytes or fewer and
// never cut inside a UTF-8 sequence. Distinct long names give distinct
// short ones; the same long name always the same.
std::string fit_file_name(std::string name);

// How a URL's file name is made.
enum class FileNaming {
  last,  // the last segment of the path (get_filename)
  path,  // the whole path after the host, its segments joined with "_"
};

// The name under `naming`. With FileNaming::path the non-empty segments of
// the path (split at "/" and "\") are joined with "_": "/cam/20261213/0800.jpg"
// gives "cam_20261213_0800.jpg"; the rest as get_filename: the query and
// fragment are not part of the path, nor are ";" parameters of the last
// segment; a name that is empty or holds no "." is the MD5 name; an
// unparseable URL the "unknown_" one; a long name is shortened.
std::string get_filename(std::string_view url, FileNaming naming, std::time_t now);
std::string get_filename(std::string_view url, FileNaming naming);

// 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);

}  // namespace qc
