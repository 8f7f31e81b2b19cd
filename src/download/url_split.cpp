/*
 * Splits a URL into scheme, netloc, path, params, query and fragment by cutting each part off a
 * shrinking string_view in a fixed order: the scheme from the front, then a "//" network location,
 * then the fragment, then the query, then the params. Nothing is decoded. The network location is
 * the only part that is checked, and only for bracket balance and the form of a bracketed host; a
 * failed check makes the whole split return nothing.
 */
#include "download/url_split.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace qc {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "v" 1*HEXDIG "." 1*(anything): the future-address form of a bracketed host.
bool is_ip_future(std::string_view host) {
  // The shortest accepted form is "v", one hex digit, ".", and one more character, so anything
  // under 4 characters is refused at once.
  if (host.size() < 4 || (host[0] != 'v' && host[0] != 'V')) return false;
  std::size_t i = 1;
  while (i < host.size() && is_hex(host[i])) ++i;
  // i > 1 requires at least one hex digit after the "v", and i + 1 < size requires at least one
  // character after the dot; "v.x" fails because i stays 1.
  return i > 1 && i + 1 < host.size() && host[i] == '.';
}

bool is_ipv6(std::string_view host) {
  // A zone ("%eth0") may follow the address.
  const auto zone = host.find('%');
  // The copy gives inet_pton the NUL-terminated text it needs; with no "%", zone is npos and the
  // whole host is copied.
  const std::string address(host.substr(0, zone));
  // A "%" with nothing after it is refused; the zone text itself is not checked further.
  if (zone != std::string_view::npos && zone + 1 >= host.size()) return false;
  in6_addr out{};
  return inet_pton(AF_INET6, address.c_str(), &out) == 1;
}

bool netloc_is_valid(std::string_view netloc) {
  const bool open = netloc.find('[') != std::string_view::npos;
  const bool close = netloc.find(']') != std::string_view::npos;
  // Exactly one kind of bracket present means an unbalanced host.
  if (open != close) return false;
  if (!open) return true;
  // Only the text between the first "[" and the next "]" after it is examined.
  std::string_view host = netloc.substr(netloc.find('[') + 1);
  host = host.substr(0, host.find(']'));
  if (!host.empty() && (host[0] == 'v' || host[0] == 'V')) return is_ip_future(host);
  return is_ipv6(host);
}

// Parameters are split off only for http, https and URLs without a scheme; for other schemes a ";"
// stays in the path.
bool takes_params(std::string_view scheme) { return scheme.empty() || scheme == "http" || scheme == "https"; }

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;

  const auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(rest[0]) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    parts.scheme.assign(rest.substr(0, colon));
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    rest.remove_prefix(colon + 1);
  }

  if (rest.substr(0, 2) == "//") {
    const auto end = rest.find_first_of("/?#", 2);
    // The length is end - 2 because the netloc starts after "//"; for "//a.b/c", end is 5 and the
    // netloc is "a.b".
    parts.netloc.assign(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    // The delimiter stays in rest, so a path that follows begins with "/".
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (!netloc_is_valid(parts.netloc)) return std::nullopt;
  }

  // The fragment is cut first so a "?" inside it stays there: "/p?q#f?g" gives fragment "f?g" and
  // query "q".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment.assign(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (takes_params(parts.scheme)) {
    const auto last_slash = rest.rfind('/');
    // Searching from the last "/" keeps semicolons of earlier segments in the path: "/a;b/c;d"
    // gives params "d" and path "/a;b/c".
    const auto semicolon = rest.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
    if (semicolon != std::string_view::npos) {
      parts.params.assign(rest.substr(semicolon + 1));
      rest = rest.substr(0, semicolon);
    }
  }
  // Whatever remains is the path, possibly empty.
  parts.path.assign(rest);
  return parts;
}

}  // namespace qc
