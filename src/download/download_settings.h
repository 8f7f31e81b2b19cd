// The download tab's request: what the settings say at Start (the URL
// file, the thread count, retries, images only, the naming), and the save folder and timeout read live from
// them by each task.
#pragma once

#include <string>
#include <vector>

#include "base/settings.h"
#include "download/download_request.h"

namespace qc {

// `settings` must outlive every run of the request. `retry_urls` empty: the
// URL file.
DownloadRequest make_download_request(const DownloadSettings& settings,
                                      std::vector<std::string> retry_urls = {});

}  // namespace qc
