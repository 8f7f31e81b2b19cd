/*
 * Holds the current language as an atomic pointer into LANG_MAP and looks up text by key, falling
 * back to the key itself when no entry exists. fill_parts fills "{}" markers in order from an
 * array.
 */
#include "base/catalogue.h"

#include <atomic>

namespace qc {
namespace {

// Points at one of LANG_MAP's two language tables; swapping a pointer keeps
// reads from worker threads safe against a switch on the UI thread.
std::atomic<const LangMap::value_type*> g_lang{nullptr};

const LangMap::value_type* entry_for(std::string_view code) {
  auto it = LANG_MAP.find(code);
  return it == LANG_MAP.end() ? nullptr : &*it;
}

const LangMap::value_type* current_entry() {
  const auto* e = g_lang.load(std::memory_order_acquire);
  if (e == nullptr) {
    // Until set_current_lang has stored an entry, lookups use the "zh" table.
    e = entry_for("zh");
  }
  return e;
}

}  // namespace

std::string current_lang() { return current_entry()->first; }

void set_current_lang(std::string_view code) {
  // An unknown code is ignored and the current language stays.
  if (const auto* e = entry_for(code)) {
    g_lang.store(e, std::memory_order_release);
  }
}

// Looks up a named language without touching the current one; an unknown language or key returns
// the key.
std::string T_in(std::string_view lang, std::string_view key) {
  const auto* e = entry_for(lang);
  if (e != nullptr) {
    auto it = e->second.find(key);
    if (it != e->second.end()) {
      return it->second;
    }
  }
  return std::string(key);
}

std::string T(std::string_view key) {
  const auto& table = current_entry()->second;
  auto it = table.find(key);
  return it == table.end() ? std::string(key) : it->second;
}

namespace detail {
std::string fill_parts(std::string_view text, const std::string* args, std::size_t n) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto mark = text.find("{}", pos);
    // With "{} of {}" and args {"3","10"} the result is "3 of 10"; markers beyond n stay as
    // written, and extra args are unused.
    if (mark == std::string_view::npos || used == n) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, mark - pos));
    out.append(args[used++]);
    pos = mark + 2;
  }
  return out;
}
}  // namespace detail

}  // namespace qc
