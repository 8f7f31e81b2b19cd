// What a run of a URL list would find before it starts: how many URLs the
// list holds and how many of their files the save folder has already (those
// the run would skip). Reads the list and lists the folder once; meant for a
// worker thread, since either may be large or slow.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "download/file_name.h"

namespace qc {

struct ListSummary {
  enum class List {
    none,        // no URL file given
    unreadable,  // see list_error
    read,
  };
  enum class Folder {
    none,        // no save folder given
    missing,     // nothing at its path
    unreadable,  // there, but not a folder that could be listed
    read,
  };
  List list = List::none;
  std::string list_error;
  std::size_t urls = 0;
  Folder folder = Folder::none;
  // The files the list's URLs name (under the naming given): fewer than
  // the URLs when some share a name.
  std::size_t files = 0;
  // Those files the folder has already: a run would skip their URLs.
  std::size_t present = 0;
  // URLs whose name a different URL of the list has too, and how many
  // names they share: only the first URL of each name is saved.
  std::size_t clashing_urls = 0;
  std::size_t clashing_names = 0;
  // Given up because `cancelled` said so: the figures mean nothing.
  bool cancelled = false;
};

// The list at `url_file` (read as a run reads it) against the folder
// `save_dir`, with the engine's names. `cancelled` is asked now and then and
// ends the work early when it says true.
ListSummary summarize_list(const std::string& url_file, const std::string& save_dir, FileNaming naming,
                           const std::function<bool()>& cancelled = {});

}  // namespace qc
