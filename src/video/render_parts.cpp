#include "video/render_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/catalogue.h"
#include "base/safe_file.h"
#include "base/version.h"
#include "video/child_process.h"
#include "video/frame_encoder.h"
#include "video/image_scan.h"
#include "video/video_output.h"

namespace qc {
namespace fs = std::filesystem;

namespace {

constexpr const char* kJournal = "journal";
constexpr const char* kJournalTemp = "journal.tmp";
constexpr const char* kPartList = "parts.txt";
constexpr const char* kJournalHeader = "quorvel-render-parts 1";

// FNV-1a, 64 bits: a change of any input changes the fingerprint; nothing
// here is secret or chosen by an adversary.
class Fingerprint {
 public:
  void add(const std::string& text) {
    for (const char c : text) mix(static_cast<unsigned char>(c));
    mix(0);  // "ab" + "c" differs from "a" + "bc"
  }
  void add(long long value) { add(std::to_string(value)); }
  void add(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    add(std::string(text));
  }
  // A file as what it holds: size and modification time (nanoseconds).
  void add_file(const std::string& path) {
    add(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      add(std::string("missing"));
      return;
    }
    add(static_cast<long long>(st.st_size));
    add(static_cast<long long>(st.st_mtim.tv_sec));
    add(static_cast<long long>(st.st_mtim.tv_nsec));
  }
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash_);
    return text;
  }

 private:
  void mix(unsigned char byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

void sync_folder(const std::string& folder) {
  const int fd = open_folder(folder);
  if (fd < 0) throw std::runtime_error(file_error(errno, folder));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw std::runtime_error("Cannot write " + folder + " to disk: " + std::strerror(error));
}

// Flushes the closed file at `path` to disk and returns its size.
long long sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(file_error(errno, path));
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) throw std::runtime_error("Cannot write " + path + " to disk: " + std::strerror(error));
  return static_cast<long long>(st.st_size);
}

// The size of the regular file (not a link) at `path`, or -1.
long long regular_file_size(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool read_whole_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

// "part-00012.mp4" and the like: the only media files of the folder we made.
bool is_part_name(const std::string& name) {
  if (name.size() < 10 || name.compare(0, 5, "part-") != 0) return false;
  for (std::size_t i = 5; i < 10; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  const std::string rest = name.substr(10);
  return rest == ".mp4" || rest == ".mov";
}

}  // namespace

long long segment_frames_for(const SynthesisRequest& request) {
  if (request.segment_frames > 0) return request.segment_frames;
  if (const char* knob = std::getenv("QC_SEGMENT_FRAMES")) {
    char* end = nullptr;
    const long long n = std::strtoll(knob, &end, 10);
    if (end != knob && *end == '\0' && n > 0) return n;
  }
  return kDefaultSegmentFrames;
}

std::string parts_folder_for(const std::string& final_save_path) {
  const PathParts parts = split_path(final_save_path);
  return path_in(parts.folder, "." + parts.name + ".parts");
}

std::string render_fingerprint(const SynthesisRequest& r, const std::vector<std::string>& images) {
  Fingerprint f;
  f.add(std::string(kProgramVersion));
  for (const auto& folder : r.folders) f.add(folder);
  f.add(static_cast<long long>(r.folders.size()));
  f.add(static_cast<long long>(r.recursive));
  f.add(static_cast<long long>(r.fps));
  f.add(static_cast<long long>(r.preset_width));
  f.add(static_cast<long long>(r.crf));
  f.add(static_cast<long long>(r.deflicker));
  f.add(static_cast<long long>(r.stabilize));
  f.add(r.crop_ratio);
  f.add(static_cast<long long>(r.auto_crop));
  f.add(static_cast<long long>(r.look_ahead));
  f.add(static_cast<long long>(r.fixed_camera));
  f.add(static_cast<long long>(r.fit));
  f.add(r.stamp_format);
  f.add(static_cast<long long>(r.window_asked));
  if (r.window) {
    for (const TimeOfDay& t : {r.window->start, r.window->end}) {
      f.add(static_cast<long long>(t.hour));
      f.add(static_cast<long long>(t.minute));
      f.add(static_cast<long long>(t.second));
    }
  } else {
    f.add(std::string("no window"));
  }
  for (const TimeSource s : r.time_from) f.add(static_cast<long long>(s));
  f.add(static_cast<long long>(r.order_by_time));
  f.add(static_cast<long long>(r.per_day));
  f.add(static_cast<long long>(r.around.hour * 3600 + r.around.minute * 60 + r.around.second));
  f.add(r.min_brightness ? static_cast<long long>(*r.min_brightness) : -1LL);
  f.add(static_cast<long long>(r.codec));
  f.add(static_cast<long long>(r.encoder));
  f.add(r.length_seconds.value_or(-1.0));
  f.add(r.speedup.value_or(-1.0));
  f.add(static_cast<long long>(r.drop_duplicates));
  f.add(static_cast<long long>(r.blend));
  if (!r.logo_path.empty()) f.add_file(r.logo_path);
  f.add(static_cast<long long>(r.logo_at));
  f.add(static_cast<long long>(r.logo_size));
  f.add(r.every_seconds);
  for (const auto& path : r.left_out) f.add(path);
  f.add(static_cast<long long>(r.left_out.size()));
  for (const auto& image : images) f.add_file(image);
  f.add(static_cast<long long>(images.size()));
  return f.hex();
}

std::string journal_text(const PartsJournal& j) {
  std::ostringstream out;
  out << kJournalHeader << "\nfingerprint " << j.fingerprint << "\nencoder " << j.encoder << "\nplanned "
      << j.planned << "\n";
  for (const PartRecord& p : j.parts)
    out << "part " << p.index << ' ' << p.first << ' ' << p.last << ' ' << p.frames << ' ' << p.bytes << "\n";
  out << "end\n";
  return out.str();
}

PartsJournal parse_journal(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  const auto next = [&](const char* what) {
    if (!std::getline(in, line)) throw std::runtime_error(std::string("it ends before ") + what);
  };
  const auto value_after = [&](const std::string& key) {
    next(key.c_str());
    if (line.compare(0, key.size() + 1, key + " ") != 0 || line.size() == key.size() + 1)
      throw std::runtime_error("expected " + key + ", found \"" + line + "\"");
    return line.substr(key.size() + 1);
  };
  next("its header");
  if (line != kJournalHeader) throw std::runtime_error("it is not a journal of ours");
  PartsJournal j;
  j.fingerprint = value_after("fingerprint");
  j.encoder = value_after("encoder");
  j.planned = std::atoll(value_after("planned").c_str());
  for (;;) {
    next("its end");
    if (line == "end") break;
    PartRecord p;
    char extra = 0;
    if (std::sscanf(line.c_str(), "part %d %lld %lld %lld %lld %c", &p.index, &p.first, &p.last, &p.frames,
                    &p.bytes, &extra) != 5)
      throw std::runtime_error("unreadable line \"" + line + "\"");
    // Frames and bytes within what a render can have, so that the sums
    // below cannot overflow whatever the file says.
    constexpr long long kMost = 1'000'000'000'000LL;
    const long long expected_first = j.parts.empty() ? 0 : j.parts.back().last + 1;
    if (p.index != static_cast<int>(j.parts.size()) || p.first != expected_first || p.frames <= 0 ||
        p.frames > kMost || p.first > kMost || p.last != p.first + p.frames - 1 || p.bytes <= 0)
      throw std::runtime_error("part line out of order: \"" + line + "\"");
    j.parts.push_back(p);
  }
  return j;
}

std::optional<PartialRender> find_partial_render(const SynthesisRequest& request) {
  const std::string folder = parts_folder_for(request.output_path);
  std::string text;
  if (!read_whole_file(path_in(folder + "/", kJournal), text)) return std::nullopt;
  try {
    const PartsJournal j = parse_journal(text);
    std::vector<std::string> images = scan_source_folders(request.folders, request.recursive).images;
    sort_by_code_point(images);
    if (j.fingerprint != render_fingerprint(request, images) || j.parts.empty()) return std::nullopt;
    return PartialRender{j.frames_done(), j.planned};
  } catch (const std::exception&) {
    return std::nullopt;  // the job says why when it starts over
  }
}

RenderParts::RenderParts(const std::string& final_save_path, const std::string& fingerprint,
                         const std::string& encoder, const std::string& extension, FrameRate rate,
                         long long planned, long long segment_frames, bool resume, const Log& log)
    : final_(final_save_path),
      folder_(parts_folder_for(final_save_path)),
      extension_(extension),
      rate_(rate),
      segment_frames_(segment_frames) {
  struct stat st {};
  if (::lstat(folder_.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(folder_ + ": is in the way of the render's parts");
  } else if (::mkdir(folder_.c_str(), 0777) != 0) {
    throw std::runtime_error("Cannot create " + folder_ + ": " + std::strerror(errno));
  }

  // The journal of an earlier run, when one can be continued; no
  // std::optional here: GCC 12 misreads its vector as uninitialised.
  PartsJournal found;
  bool usable = false;
  std::string text;
  if (read_whole_file(path_in(folder_ + "/", kJournal), text)) {
    try {
      found = parse_journal(text);
      usable = true;
    } catch (const std::exception& e) {
      log(Tf("parts_corrupt", folder_, e.what()));
    }
  }
  if (usable && (found.fingerprint != fingerprint || found.encoder != encoder)) {
    log(Tf("parts_other", folder_));
    usable = false;
  } else if (usable && !resume && !found.parts.empty()) {
    log(Tf("parts_restart", folder_, found.frames_done()));
    usable = false;
  }
  if (usable) {
    // A part changed or lost since it was entered ends what can be kept.
    std::size_t kept = 0;
    while (kept < found.parts.size() &&
           regular_file_size(path_in(folder_ + "/", part_name(found.parts[kept].index))) ==
               found.parts[kept].bytes)
      kept += 1;
    found.parts.resize(kept);
  }
  if (!usable || found.parts.empty()) {
    clear_folder();
    folder_tracked_.reset(folder_);
    journal_tracked_.reset(path_in(folder_ + "/", kJournal));
  }
  journal_.fingerprint = fingerprint;
  journal_.encoder = encoder;
  journal_.planned = planned;
  if (usable && !found.parts.empty()) {
    journal_.parts = std::move(found.parts);
    skip_ = journal_.frames_done();
    kept_parts_ = static_cast<int>(journal_.parts.size());
    parts_written_ = kept_parts_;
    part_index_ = kept_parts_;
    for (const PartRecord& p : journal_.parts) part_starts_.push_back(p.first);
    log(Tf("parts_resume", kept_parts_, skip_));
  }
  write_journal();
}

RenderParts::~RenderParts() {
  // A part left open (a failed job) is ended by its encoder, unrecorded.
  part_.reset();
  // Nothing to continue: the folder goes.
  if (journal_.parts.empty()) remove_all();
}

std::string RenderParts::part_name(int index) const {
  char name[32];
  std::snprintf(name, sizeof name, "part-%05d", index);
  return name + extension_;
}

void RenderParts::write_journal() const {
  const std::string temp = path_in(folder_ + "/", kJournalTemp);
  const std::string text = journal_text(journal_);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(file_error(errno, temp));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ok && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) throw std::runtime_error(file_error(error, temp));
  // Replaced in one step: a journal read at any moment is whole.
  if (::rename(temp.c_str(), path_in(folder_ + "/", kJournal).c_str()) != 0)
    throw std::runtime_error(file_error(errno, temp));
  sync_folder(folder_);
}

void RenderParts::clear_folder() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (is_part_name(name) || name == kJournal || name == kJournalTemp || name == kPartList)
      fs::remove(entry.path(), ec);  // a link is removed, never followed
  }
}

void RenderParts::append_frame(const cv::Mat& rgb_frame) {
  const long long frame = counted_++;
  if (frame < skip_) return;
  if (!part_) {
    const std::string path = path_in(folder_ + "/", part_name(part_index_));
    // A part a killed run left unfinished is ours to replace; a link there
    // is removed, not written through.
    ::unlink(path.c_str());
    part_tracked_.reset(path);
    part_ = open_part_(path);
    part_first_ = frame;
    part_frames_ = 0;
    parts_written_ = part_index_ + 1;
    part_starts_.push_back(frame);
  }
  part_->append_frame(rgb_frame);
  if (++part_frames_ == segment_frames_) close();
}

void RenderParts::close() {
  if (!part_) return;
  std::unique_ptr<FrameEncoder> part = std::move(part_);
  try {
    part->close();
  } catch (const EncoderFailed&) {
    throw;
  } catch (const std::exception& e) {
    // The encoder of this part failed as a whole: no later part would fare
    // better, and a frame that merely ended the part is not to blame.
    throw EncoderFailed(e.what());
  }
  const std::string path = path_in(folder_ + "/", part_name(part_index_));
  part_tracked_.reset();
  // Only a part that holds its frames is kept, let alone entered. An
  // encoder that ended well but wrote fewer frames than it took has failed
  // as much as one that died: a hardware one gives way to the CPU.
  try {
    check_video_holds(path, part_frames_, final_);
  } catch (const std::exception& e) {
    throw EncoderFailed(e.what());
  }
  const long long bytes = sync_file(path);
  if (recording_) {
    sync_folder(folder_);
    journal_.parts.push_back({part_index_, part_first_, part_first_ + part_frames_ - 1, part_frames_, bytes});
    write_journal();
    // Something to continue from now on: the folder stays whatever happens.
    folder_tracked_.reset();
    journal_tracked_.reset();
  }
  part_index_ += 1;
}

void RenderParts::join(const std::string& ffmpeg_exe_path, const std::string& output_path,
                       const std::string& muxer, const std::atomic<bool>* running) const {
  // The concat demuxer reads names relative to the list; ours need no
  // quoting. Each part's length is given to the microsecond, from its
  // frames: the container's own, in milliseconds, would shift every later
  // part by up to half a millisecond.
  const auto microseconds = [&](long long frame) {
    return (frame * rate_.den * 1'000'000 + rate_.num / 2) / rate_.num;
  };
  std::string list;
  for (int i = 0; i < parts_written_; ++i) {
    const long long end = i + 1 < parts_written_ ? part_starts_[static_cast<std::size_t>(i) + 1] : counted_;
    const long long length = microseconds(end) - microseconds(part_starts_[static_cast<std::size_t>(i)]);
    char duration[64];
    std::snprintf(duration, sizeof duration, "duration %lld.%06lld\n", length / 1'000'000,
                  length % 1'000'000);
    list += "file '" + part_name(i) + "'\n" + duration;
  }
  const std::string list_path = fs::absolute(path_in(folder_ + "/", kPartList)).string();
  {
    const int fd = ::open(list_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(file_error(errno, list_path));
    const bool ok = ::write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    const int error = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error(file_error(error, list_path));
  }
  ChildProcess ffmpeg(
      {ffmpeg_exe_path, "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-i",
       list_path, "-map", "0:v:0", "-c", "copy", "-f", muxer, "file:" + fs::absolute(output_path).string()},
      ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail);
  ffmpeg.watch_stop(running);
  const ChildExit exit = ffmpeg.wait();
  if (exit.success()) return;
  const std::string said = ffmpeg.error_tail();
  throw std::runtime_error("The parts in " + folder_ + " could not be joined: FFmpeg " + exit.describe() +
                           (said.empty() ? "" : ": " + said));
}

void RenderParts::remove_unrecorded() {
  std::error_code ec;
  for (int i = static_cast<int>(journal_.parts.size()); i < parts_written_; ++i)
    fs::remove(path_in(folder_ + "/", part_name(i)), ec);
  fs::remove(path_in(folder_ + "/", kPartList), ec);
}

void RenderParts::remove_all() {
  clear_folder();
  std::error_code ec;
  fs::remove(folder_, ec);  // only when empty: anything else in it is not ours
  journal_.parts.clear();
}

}  // namespace qc
