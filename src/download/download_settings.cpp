#include "download/download_settings.h"

#include <memory>
#include <mutex>

#include "base/catalogue.h"

namespace qc {
namespace {

// The timeout field's text, read as a number only when it changed since
// the last task asked.
class TimeoutReader {
 public:
  explicit TimeoutReader(const SettingVar<std::string>& text) : text_(text) {}

  IntReading operator()() {
    std::string now = text_.get();
    std::lock_guard lock(mutex_);
    if (!read_ || now != last_text_) {
      last_reading_ = read_whole_number(now);
      last_text_ = std::move(now);
      read_ = true;
    }
    return last_reading_;
  }

 private:
  const SettingVar<std::string>& text_;
  std::mutex mutex_;
  bool read_ = false;
  std::string last_text_;
  IntReading last_reading_;
};

}  // namespace

DownloadRequest make_download_request(const DownloadSettings& settings, std::vector<std::string> retry_urls) {
  DownloadRequest request;
  request.urls = std::move(retry_urls);
  request.url_file = settings.dl_file_path.get();
  request.threads = settings.dl_thread_count.get();
  request.retries = settings.dl_retries.get();
  request.images_only = settings.dl_images_only.get();
  request.naming = settings.dl_name_by_path.get() ? FileNaming::path : FileNaming::last;
  // The window's own way out of names that clash.
  if (request.naming == FileNaming::last) request.name_clash_hint = T("dl_try_name_by_path");
  request.save_dir = [&folder = settings.dl_save_dir] { return folder.get(); };
  request.timeout = [reader = std::make_shared<TimeoutReader>(settings.dl_timeout)] { return (*reader)(); };
  return request;
}

}  // namespace qc
