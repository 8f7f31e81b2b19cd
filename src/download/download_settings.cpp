#include "download/download_settings.h"

#include "base/catalogue.h"

namespace qc {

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
  // Both taken now, as every other input: a folder half typed while the run
  // goes on is not one the user chose. A timeout that does not read as a
  // number fails each URL with the reason (the tab refuses one at Start).
  request.save_dir = DownloadRequest::fixed(settings.dl_save_dir.get());
  request.timeout = [reading = read_whole_number(settings.dl_timeout.get())] { return reading; };
  return request;
}

}  // namespace qc
