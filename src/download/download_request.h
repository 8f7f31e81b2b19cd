// Everything one download run needs, as values: built by the download tab
// when Start or Retry is pressed and by the command line from its
// arguments. The engine never reads the settings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/number_text.h"
#include "download/file_name.h"

namespace qc {

struct DownloadRequest {
  // A retry: exactly these URLs. Empty: the URLs of url_file, read when the
  // run starts.
  std::vector<std::string> urls;
  std::string url_file;
  // Pool threads, kept within limits::kThreads by the engine.
  int threads = limits::kThreads.initial;

  // Further tries (within limits::kRetries) of a URL that failed with 408,
  // 425, 429, 500, 502, 503 or 504, no connection or a timeout: after the
  // server's Retry-After, else after 1 s, 2 s, 4 s... Other URLs go on
  // meanwhile.
  int retries = limits::kRetries.initial;
  // A 200 body that is not a JPEG, PNG, WebP, GIF, TIFF or HEIF by its first
  // bytes fails ("not an image: text/html (expected JPEG, ...)") and leaves
  // no file.
  bool images_only = false;
  // The file names: the path's last segment, or the whole path joined.
  FileNaming naming = FileNaming::last;
  // A saved file's modification time is the server's Last-Modified, when it
  // sends one; else the time of the download.
  bool keep_server_time = true;
  // Added to the line that reports URLs sharing a file name with an earlier
  // URL of the list: how the front end's user can avoid that (its option for
  // whole-path names); empty for none.
  std::string name_clash_hint;

  // The save folder and the timeout, asked for by each task. Both front
  // ends fix them at the start (fixed() below): a folder half typed while a
  // run goes on is not one the user chose. Called on pool threads, at the
  // same time, and must be safe for that.
  //
  // The folder the task saves into. An empty text gives bare names
  // relative to the working directory.
  std::function<std::string()> save_dir;
  // The timeout in seconds, read right before the request; a reading that
  // is not ok fails the URL with its error as the reason.
  std::function<IntReading()> timeout;

  // A request whose folder and timeout never change.
  static std::function<std::string()> fixed(std::string dir) {
    return [dir = std::move(dir)] { return dir; };
  }
  static std::function<IntReading()> fixed(long long seconds) {
    return [seconds] { return IntReading{true, seconds, {}}; };
  }
};

}  // namespace qc
