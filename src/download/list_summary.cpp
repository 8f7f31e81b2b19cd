#include "download/list_summary.h"

#include <ctime>
#include <filesystem>
#include <functional>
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
  UrlListFile list;
  const auto unreadable = [&](std::string why) {
    out = ListSummary{};
    out.list = ListSummary::List::unreadable;
    out.list_error = std::move(why);
    return out;
  };
  if (auto why = list.open(url_file); !why.empty()) return unreadable(std::move(why));

  // The folder's entries, whatever they are: the engine skips a name that
  // anything (a file, a folder, a link) takes.
  std::unordered_set<std::string> taken;
  if (!save_dir.empty()) {
    const fs::path folder = fs::u8path(save_dir);
    std::error_code ec;
    if (!fs::exists(fs::status(folder, ec))) {
      out.folder = ListSummary::Folder::missing;
    } else {
      fs::directory_iterator it(folder, ec);
      for (std::size_t n = 0; !ec && it != fs::directory_iterator(); it.increment(ec), ++n) {
        if (n % kCheckEvery == 0 && stop()) {
          out.cancelled = true;
          return out;
        }
        taken.insert(it->path().filename().string());
      }
      out.folder = ec ? ListSummary::Folder::unreadable : ListSummary::Folder::read;
    }
  }

  // The list, read as a run reads it, one URL at a time. Each name is kept
  // as a hash of it with a hash of its first URL (a list may hold millions):
  // how many URLs have it, and whether URLs that differ share it.
  struct Name {
    std::size_t first_url = 0;
    std::size_t urls = 0;
    bool shared = false;
  };
  std::unordered_map<std::size_t, Name> names;
  const std::hash<std::string> hash;
  const std::time_t now = std::time(nullptr);
  std::size_t urls = 0;
  while (auto url = list.next()) {
    if (urls % kCheckEvery == 0 && stop()) {
      out.cancelled = true;
      return out;
    }
    ++urls;
    const std::string name = get_filename(*url, naming, now);
    const std::size_t url_hash = hash(*url);
    auto [at, fresh] = names.try_emplace(hash(name), Name{url_hash});
    at->second.urls += 1;
    if (!fresh && at->second.first_url != url_hash) at->second.shared = true;
    if (fresh && out.folder == ListSummary::Folder::read) out.present += taken.count(name);
  }
  if (!list.error().empty()) return unreadable(list.error());
  out.list = ListSummary::List::read;
  out.urls = urls;
  out.files = names.size();
  for (const auto& [name, n] : names) {
    if (!n.shared) continue;
    out.clashing_names += 1;
    out.clashing_urls += n.urls;
  }
  return out;
}

}  // namespace qc
