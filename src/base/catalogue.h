// The two-language string catalogue and its lookup.
#pragma once

#include <concepts>
#include <map>
#include <string>
#include <string_view>

namespace qc {

using LangTable = std::map<std::string, std::string, std::less<>>;
using LangMap = std::map<std::string, LangTable, std::less<>>;

// "zh" and "en", each mapping the same keys to their texts.
extern const LangMap LANG_MAP;

// The language every lookup uses. "zh" at every start; only the UI thread
// changes it, any thread may read it.
std::string current_lang();
void set_current_lang(std::string_view code);

// Text of `key` in the current language, or the key itself when the
// catalogue has no such entry.
std::string T(std::string_view key);
// Text of `key` in a given language (same fallback).
std::string T_in(std::string_view lang, std::string_view key);

namespace detail {
inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const char* s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
template <std::integral I>
std::string to_text(I v) {
  return std::to_string(v);
}
std::string fill_parts(std::string_view text, const std::string* args, std::size_t n);
}  // namespace detail

// Replaces the `{}` marks of `text` from left to right with the arguments:
// whole numbers in plain decimal digits, texts unchanged. Marks without an
// argument stay as they are.
template <class... A>
std::string fill(std::string_view text, const A&... args) {
  const std::string parts[] = {detail::to_text(args)..., std::string()};
  return detail::fill_parts(text, parts, sizeof...(A));
}

// T(key) filled with the arguments.
template <class... A>
std::string Tf(std::string_view key, const A&... args) {
  // Qualified: with two text arguments, lookup by argument type would
  // also find std::fill.
  return qc::fill(T(key), args...);
}

}  // namespace qc
