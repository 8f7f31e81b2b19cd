#include "download/list_summary.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "download/url_list.h"

namespace qc {
namespace {

// How many entries or URLs pass between two looks at `cancelled`.
constexpr std::size_t kCheckEvery = 4096;

}  // namespace

ListSummary summarize_list(const std::string& url_file, const std::string& save_dir, FileNaming naming,
                           const std::function<bool()>& cancelled) {
  namespace fs = std::filesystem;
  ListSummary out;
  const auto stop = [&] { return cancelled && cancelled(); };
  if (url_file.empty()) return out;
  UrlListReading reading = read_url_list(url_file);
  if (!reading.ok) {
    out.list = ListSummary::List::unreadable;
    out.list_error = std::move(reading.error);
    return out;
  }
  out.list = ListSummary::List::read;
  out.urls = reading.urls.size();
  // Each name with the first URL that has it, and how many URLs have it.
  struct Name {
    const std::string* first_url;
    std::size_t urls = 0;
    bool shared = false;  // by URLs that differ
  };
  std::unordered_map<std::string, Name> names;
  for (std::size_t i = 0; i < reading.urls.size(); ++i) {
    if (i % kCheckEvery == 0 && stop()) {
      out.cancelled = true;
      return out;
    }
    const std::string& url = reading.urls[i];
    auto [at, fresh] = names.try_emplace(get_filename(url, naming), Name{&url});
    at->second.urls += 1;
    if (!fresh && *at->second.first_url != url) at->second.shared = true;
  }
  out.files = names.size();
  for (const auto& [name, n] : names) {
    if (!n.shared) continue;
    out.clashing_names += 1;
    out.clashing_urls += n.urls;
  }
  if (save_dir.empty()) return out;
  if (stop()) {
    out.cancelled = true;
    return out;
  }

  // The folder's entries, whatever they are: the engine skips a name that
  // anything (a file, a folder, a link) takes.
  const fs::path folder = fs::u8path(save_dir);
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status)) {
    out.folder = ListSummary::Folder::missing;
    return out;
  }
  std::unordered_set<std::string> taken;
  fs::directory_iterator it(folder, ec);
  for (std::size_t n = 0; !ec && it != fs::directory_iterator(); it.increment(ec), ++n) {
    if (n % kCheckEvery == 0 && stop()) {
      out.cancelled = true;
      return out;
    }
    taken.insert(it->path().filename().string());
  }
  if (ec) {
    out.folder = ListSummary::Folder::unreadable;
    return out;
  }
  out.folder = ListSummary::Folder::read;
  for (const auto& entry : names) out.present += taken.count(entry.first);
  return out;
}

}  // namespace qc
