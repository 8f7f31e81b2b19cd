// The URL splitter and file naming: any bytes give parts that are pieces
// of the text, and a file name that is one plain name of the folder.
#include <cstdint>
#include <string>

#include "download/file_name.h"
#include "download/url_split.h"
#include "fuzz_input.h"

namespace {

void check_name(const std::string& name) {
  qc::fuzz::check(!name.empty(), "an empty file name");
  qc::fuzz::check(name.find('/') == std::string::npos, "a file name with a slash");
  qc::fuzz::check(name.find('\0') == std::string::npos, "a file name with a NUL");
  qc::fuzz::check(name.size() <= qc::kMaxFileNameBytes, "a file name over the file system's limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  if (const auto parts = qc::split_url(url)) {
    qc::fuzz::check(parts->netloc.size() + parts->path.size() + parts->query.size() <= url.size(),
                    "the parts are longer than the URL");
  }
  check_name(qc::get_filename(url, qc::FileNaming::last, 1'700'000'000));
  check_name(qc::get_filename(url, qc::FileNaming::path, 1'700'000'000));
  // Shortening: within the limit, and the same name gives the same result.
  const std::string fitted = qc::fit_file_name(std::string(url));
  qc::fuzz::check(fitted.size() <= qc::kMaxFileNameBytes, "a fitted name over the limit");
  qc::fuzz::check(fitted == qc::fit_file_name(std::string(url)), "fitting is not repeatable");
  if (url.size() <= qc::kMaxFileNameBytes) qc::fuzz::check(fitted == url, "a short name was changed");
  return 0;
}
