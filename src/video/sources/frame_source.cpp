/*
 * Builds frame ids and splits them again, turns them into names for log lines, and hands each
 * per-frame question to the source that claims the frame's file. source_of takes the file name
 * from the id, leaving out a recording's time after the NUL, and tries each source's patterns in
 * the order of frame_sources, falling back to the stills source. list_frames, frame_size,
 * decode_frame, frame_quick_luma and count_sources all dispatch through it. OpenedRegularFile and
 * check_memory_need are guards that the sources call before a library opens a file or a decode
 * begins.
 */
#include "video/sources/frame_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "video/sources/kinds.h"

namespace qc {

// parse_frame_id splits at the first NUL, so the path "/a/clip.mp4" with 61000 ms comes back as
// that path and 61000.
std::string recording_frame_id(const std::string& path, std::int64_t at_ms) {
  std::string id = path;
  id.push_back('\0');
  id += std::to_string(at_ms);
  return id;
}

// An id without a NUL is a still and gets no time. Digits after the NUL are read until the first
// other character, so an empty tail gives a time of 0 rather than none.
FrameId parse_frame_id(std::string_view id) {
  const auto nul = id.find('\0');
  if (nul == std::string_view::npos) return {std::string(id), std::nullopt};
  std::int64_t ms = 0;
  for (const char c : id.substr(nul + 1)) {
    if (c < '0' || c > '9') break;
    ms = ms * 10 + (c - '0');
  }
  return {std::string(id.substr(0, nul)), ms};
}

// Negative times show as 0:00:00, and hours do not wrap at a day: 3725999 ms is 3725 s, shown as
// "1:02:05".
std::string recording_time_text(std::int64_t ms) {
  const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
  char at[48];
  std::snprintf(at, sizeof at, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return at;
}

namespace {

// Adds " at H:MM:SS" only for a frame of a recording; a still keeps the bare name.
std::string named_at(std::string name, const FrameId& frame) {
  if (!frame.at_ms) return name;
  return name + " at " + recording_time_text(*frame.at_ms);
}

}  // namespace

std::string frame_display_name(std::string_view id) {
  const FrameId frame = parse_frame_id(id);
  return named_at(std::filesystem::path(frame.path).filename().string(), frame);
}

// The folders are tried in order and the first that holds the path wins: "/p/20261101/1200.jpg"
// with folder "/p" gives "20261101/1200.jpg". The test is purely lexical, so no symbolic link is
// followed.
std::string frame_display_name(std::string_view id, const std::vector<std::string>& folders) {
  const FrameId frame = parse_frame_id(id);
  const std::filesystem::path path(frame.path);
  for (const std::string& folder : folders) {
    const std::filesystem::path below = path.lexically_relative(std::filesystem::path(folder));
    // Empty when unrelated; ".." first when outside the folder.
    if (below.empty() || *below.begin() == ".." || below == ".") continue;
    // A result of "." (the path is the folder itself) was skipped above, so a real name below the
    // folder reaches here.
    return named_at(below.string(), frame);
  }
  return named_at(path.filename().string(), frame);
}

OpenedRegularFile::OpenedRegularFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer. It is cleared below
  // once the file is known to be regular, so later reads block as usual.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) throw std::runtime_error(std::strerror(errno));
  struct stat st {};
  // If fstat fails, st stays zeroed and the error reads "is not a regular file". The descriptor is
  // closed here because a constructor that throws never runs its destructor.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd_);
    throw std::runtime_error(folder ? "is a directory" : "is not a regular file");
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  size_ = st.st_size;
}

OpenedRegularFile::~OpenedRegularFile() { ::close(fd_); }

void check_memory_need(long long bytes) {
  // The limit is inclusive. The message rounds down to whole MiB: 1.5 GiB reads "needs 1536 MiB …
  // than the 1024 MiB".
  if (bytes <= kMaxDecodeBytes) return;
  throw std::runtime_error("needs " + std::to_string(bytes >> 20) + " MiB to decode, more than the " +
                           std::to_string(kMaxDecodeBytes >> 20) + " MiB a frame may take");
}

const std::vector<const FrameSource*>& frame_sources() {
  // The list is built on the first call. Its order decides ties, because source_of returns the
  // first source with a matching pattern.
  static const std::vector<const FrameSource*> all{&sources::stills(), &sources::raw(), &sources::heif(),
                                                   &sources::recordings()};
  return all;
}

bool matches_pattern(std::string_view name, const FrameSource::Pattern& pattern) {
  // The name must be longer than the ending, so "x.jpg" matches ".jpg" but ".jpg" alone never
  // does.
  if (name.starts_with('.') || name.size() <= pattern.ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - pattern.ending.size());
  if (!pattern.any_case) return tail == pattern.ending;
  return std::equal(tail.begin(), tail.end(), pattern.ending.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

const FrameSource& source_of(std::string_view id) {
  const std::string path = parse_frame_id(id).path;
  const auto slash = path.rfind('/');
  // Only '/' counts as a separator here.
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  for (const FrameSource* source : frame_sources()) {
    for (const auto& pattern : source->patterns())
      if (matches_pattern(name, pattern)) return *source;
  }
  return sources::stills();
}

FrameList list_frames(const std::vector<std::string>& files, const FrameListing& listing) {
  FrameList list;
  list.ids.reserve(files.size());
  list.file_index.reserve(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    // For each id, file_index records the position of its file in `files`, so a frame can be
    // traced back to its file. The reserve above covers one frame per file, and recordings that
    // give more frames make the vectors grow.
    for (std::string& id : source_of(files[f]).frames(files[f], listing)) {
      list.ids.push_back(std::move(id));
      list.file_index.push_back(f);
    }
  }
  return list;
}

ImageSize frame_size(const std::string& id) { return source_of(id).size(id); }

DecodedFrame decode_frame(const std::string& id, ImageSize scaled_to) {
  return source_of(id).decode(id, scaled_to);
}

std::optional<double> frame_quick_luma(const std::string& id) { return source_of(id).quick_luma(id); }

// `frames` is passed through unchanged, and raw_from_previews stays 0 here. Stills are grouped by
// their kind word, in the order first seen: a JPEG, a PNG and another JPEG give (JPEG, 2), (PNG,
// 1).
SourceCounts count_sources(const std::vector<std::string>& files, std::size_t frames) {
  SourceCounts counts;
  counts.frames = frames;
  for (const std::string& file : files) {
    const FrameSource& source = source_of(file);
    if (source.is_recording()) {
      counts.recordings += 1;
      continue;
    }
    // The kind is asked for with the bare path, without a recording's time.
    const std::string kind(source.kind_of(parse_frame_id(file).path));
    const auto it = std::find_if(counts.stills.begin(), counts.stills.end(),
                                 [&](const auto& entry) { return entry.first == kind; });
    if (it == counts.stills.end()) {
      counts.stills.emplace_back(kind, 1);
    } else {
      it->second += 1;
    }
  }
  return counts;
}

bool has_other_kinds(const SourceCounts& counts) {
  // True when there is any recording, or any kind of still other than the words "JPEG" and "PNG".
  return counts.recordings > 0 ||
         std::any_of(counts.stills.begin(), counts.stills.end(),
                     [](const auto& kind) { return kind.first != "JPEG" && kind.first != "PNG"; });
}

}  // namespace qc
