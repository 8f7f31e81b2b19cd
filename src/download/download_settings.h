// The download tab's request: what the settings say at Start (the URL
// file, the save folder, the thread count, the timeout, retries, images
// only, the naming). A change on the tab applies to the next run.
#pragma once

#include <string>
#include <vector>

#include "base/settings.h"
#include "download/download_request.h"

namespace qc {

// `retry_urls` empty: the URL file.
DownloadRequest make_download_request(const DownloadSettings& settings,
                                      std::vector<std::string> retry_urls = {});

}  // namespace qc
