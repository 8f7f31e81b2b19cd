#include "download/http_fetcher.h"

#include <curl/curl.h>
#include <strings.h>

#include <QString>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>

#include "download/http_date.h"
#include "download/url_split.h"

namespace qc {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not start");
  });
}

std::string seconds_text(long long seconds) { return std::to_string(seconds) + " s"; }

// What the callbacks need for one fetch.
struct Transfer {
  Transfer(CURL* h, AnswerHandler& a, long long timeout)
      : handle(h),
        handler(a),
        timeout_seconds(timeout),
        non_body_deadline(Clock::now() + non_body_budget(timeout)) {}

  // Saturated: libcurl takes timeouts of millions of years.
  static std::chrono::seconds non_body_budget(long long timeout) {
    constexpr long long kCentury = 100LL * 366 * 24 * 3600;
    return std::chrono::seconds(std::min(timeout, kCentury) * HttpFetcher::kNonBodyTimeouts);
  }

  CURL* handle;
  AnswerHandler& handler;
  long long timeout_seconds;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_received = 0;
  // The end of the time left for all that is not the saved body; pushed
  // back by the time the body took once it is over.
  Clock::time_point non_body_deadline;
  std::optional<Clock::time_point> body_since;  // receiving the saved body
  long long body_bytes = 0;
  bool location_seen = false;         // in the header block being read
  std::string retry_after;            // of the header block being read
  std::string last_modified;          // of the header block being read
  std::string refused_coding;         // a transfer coding of the header block being read
  bool in_transfer_encoding = false;  // the last header line was one: a fold continues it
  bool status_given = false;
  bool abandoned = false;
  bool stopped = false;
  bool idle_expired = false;
  std::string head;     // the lines of the header block being read
  std::string failure;  // why the fetcher itself ended the transfer
  bool failure_transient = false;
  std::string handler_error;  // an exception of the handler, which must not cross libcurl

  void touch() { last_activity = Clock::now(); }

  // False (and the reason kept) once the time for what is not the body is
  // used up.
  bool within_non_body_time(Clock::time_point now) {
    if (body_since || now < non_body_deadline) return true;
    const std::string limit = seconds_text(timeout_seconds * HttpFetcher::kNonBodyTimeouts);
    failure_transient = true;
    failure = status_given ? "Timed out: the answer went on for over " + limit + " after its body"
                           : "Timed out: no complete answer headers within " + limit;
    return false;
  }

  void body_begins() { body_since = Clock::now(); }
  void body_ends() {
    if (!body_since) return;
    non_body_deadline += Clock::now() - *body_since;
    body_since.reset();
  }

  bool stop_asked() {
    if (!stopped && !handler.keep_going()) stopped = true;
    return stopped;
  }
};

void give_headers(Transfer& t) {
  std::string_view rest = t.head;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t\r");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    value = value.substr(0, value.find_last_not_of(" \t\r") + 1);
    t.handler.on_header(line.substr(0, colon), value);
  }
}

bool give_status(Transfer& t) {
  t.status_given = true;
  give_headers(t);
  AnswerHead head;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &head.status);
  const char* type = nullptr;
  if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
    head.content_type = type;
  head.retry_after = t.retry_after;
  if (const auto modified = parse_http_date(t.last_modified); modified && *modified >= 0)
    head.last_modified = *modified;
  return t.handler.on_answer(head);
}

// The header's value: what follows the colon, without white space around.
std::string header_value(std::string_view line) {
  line = line.substr(line.find(':') + 1);
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1));
}

// Runs a handler call inside a libcurl callback: an exception is kept for
// the caller of perform and ends the transfer.
template <typename Call>
bool guarded(Transfer& t, Call call) {
  try {
    if (call()) return true;
    t.abandoned = true;
  } catch (const std::exception& e) {
    t.handler_error = e.what();
  }
  return false;
}

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// The first transfer coding in `codings` (a comma-separated list) other
// than chunked and identity, or empty. libcurl would undo gzip, deflate and
// the like unasked: a few kilobytes on the wire could fill a disk.
std::string refused_coding_in(std::string_view codings) {
  while (!codings.empty()) {
    const auto comma = codings.find(',');
    std::string_view coding = codings.substr(0, comma);
    codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    const auto first = coding.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) continue;
    coding = coding.substr(first, coding.find_last_not_of(" \t\r\n") - first + 1);
    coding = coding.substr(0, coding.find(';'));  // parameters
    const bool plain = (coding.size() == 7 && starts_with_nocase(coding, "chunked")) ||
                       (coding.size() == 8 && starts_with_nocase(coding, "identity"));
    if (!plain) return std::string(coding);
  }
  return {};
}

// The answer's head is complete and accepted: what stands against its body
// before any byte of it is read.
std::string body_refusal(const Transfer& t) {
  if (!t.refused_coding.empty())
    return "Transfer-Encoding " + t.refused_coding + " refused: bodies are saved as sent, not unpacked";
  curl_off_t length = -1;
  curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > HttpFetcher::kMaxBodyBytes)
    return "Body of " + std::to_string(length) + " bytes refused: larger than the 2 GiB limit for one file";
  return {};
}

// The status is decided when a header block ends, before any body byte is
// read: a 404 whose body stalls or is cut short is still "Status 404".
// Blocks that do not end the exchange are let through: an informational
// 1xx, and a 3xx with a Location, which libcurl follows.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  t.touch();
  const auto now = Clock::now();
  if (t.status_given) {  // trailers: the body is over
    t.body_ends();
    return t.within_non_body_time(now) ? total : 0;
  }
  if (!t.within_non_body_time(now)) return 0;
  const std::string_view line(data, total);
  t.head.append(line);
  const bool fold = !line.empty() && (line[0] == ' ' || line[0] == '\t');
  if (fold && t.in_transfer_encoding) {
    if (t.refused_coding.empty()) t.refused_coding = refused_coding_in(line);
    return total;
  }
  t.in_transfer_encoding = false;
  if (starts_with_nocase(line, "HTTP/")) {
    t.location_seen = false;
    t.head.assign(line);
    t.refused_coding.clear();
    t.retry_after.clear();
    t.last_modified.clear();
  } else if (starts_with_nocase(line, "Retry-After:")) {
    t.retry_after = header_value(line);
  } else if (starts_with_nocase(line, "Last-Modified:")) {
    t.last_modified = header_value(line);
  } else if (starts_with_nocase(line, "Location:")) {
    t.location_seen = true;
  } else if (starts_with_nocase(line, "Transfer-Encoding:")) {
    t.in_transfer_encoding = true;
    if (t.refused_coding.empty()) t.refused_coding = refused_coding_in(line.substr(18));
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return total;
    if (status >= 300 && status < 400 && t.location_seen) return total;
    if (!guarded(t, [&] { return give_status(t); })) return 0;
    t.failure = body_refusal(t);
    if (!t.failure.empty()) return 0;
    t.body_begins();
  }
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  t.touch();
  // Normally decided on the headers already; this covers an answer that
  // libcurl ends without a blank line of its own (HTTP/1.0 closed early).
  if (!t.status_given) {
    if (!guarded(t, [&] { return give_status(t); })) return CURL_WRITEFUNC_ERROR;
    t.failure = body_refusal(t);
    if (!t.failure.empty()) return CURL_WRITEFUNC_ERROR;
    t.body_begins();
  }
  t.body_bytes += static_cast<long long>(total);
  if (t.body_bytes > HttpFetcher::kMaxBodyBytes) {
    t.failure = "Body refused past " + std::to_string(HttpFetcher::kMaxBodyBytes) +
                " bytes: larger than the 2 GiB limit for one file";
    return CURL_WRITEFUNC_ERROR;
  }
  for (std::size_t done = 0; done < total;) {
    if (t.stop_asked()) return CURL_WRITEFUNC_ERROR;
    const std::size_t n = std::min(AnswerHandler::kMaxPiece, total - done);
    if (!guarded(t, [&] { return t.handler.on_piece({data + done, n}); })) return CURL_WRITEFUNC_ERROR;
    done += n;
  }
  return total;
}

// libcurl's own speed limit is an average over a period: a body that sends
// a byte every 3 s fails a 5 s limit though no wait lasts 5 s. This bounds
// each wait, the time for what is not the body, and the wait for a stop:
// libcurl calls it whenever the transfer is looked at (see perform), so at
// least every kStopCheckMs.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.stop_asked()) return 1;
  const auto now = Clock::now();
  if (!t.within_non_body_time(now)) return 1;
  if (received != t.last_received) {
    t.last_received = received;
    t.last_activity = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - t.last_activity).count() < static_cast<double>(t.timeout_seconds))
    return 0;
  t.idle_expired = true;
  return 1;
}

// Failures of the way to the server rather than of what it said.
bool is_transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// A connection is up (the connect timeout bounded the way there): the wait
// for the answer starts now.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->touch();
  return CURL_PREREQFUNC_OK;
}

}  // namespace

struct HttpFetcher::Impl {
  // Holds the connection cache (and the DNS and TLS session caches) across
  // the handles; cheaper per request than a share with curl_easy_perform,
  // which builds a multi handle of its own for every new easy handle.
  CURLM* multi = nullptr;
  curl_slist* request_headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  Impl() {
    multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("libcurl could not create a connection cache");
  }
  ~Impl() {
    curl_multi_cleanup(multi);
    curl_slist_free_all(request_headers);
  }

  // curl_easy_perform on a handle of the multi: runs the one transfer to
  // its end, or until `t` asks to end it.
  CURLcode perform(CURL* h, Transfer& t) {
    if (const CURLMcode added = curl_multi_add_handle(multi, h); added != CURLM_OK) {
      std::snprintf(error, sizeof error, "%s", curl_multi_strerror(added));
      return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      const CURLMcode step = curl_multi_perform(multi, &running);
      if (step != CURLM_OK) {
        std::snprintf(error, sizeof error, "%s", curl_multi_strerror(step));
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
        }
        break;
      }
      // libcurl's callbacks may not have run in this step (a name being
      // resolved): a stop is looked at here as well.
      if (t.stop_asked()) break;
      // Wakes for data, for libcurl's next timer or after kStopCheckMs,
      // whichever comes first; each step runs the progress callback, which
      // bounds every wait.
      curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr);
    }
    curl_multi_remove_handle(multi, h);
    return result;
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A new handle for one request, on the kept connections.
  CURL* open_handle() {
    CURL* h = curl_easy_init();
    if (h == nullptr) throw std::runtime_error("libcurl could not create a handle");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's "200 Connection established" is not the answer.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
    // Fewer, larger reads: large bodies arrive about a third faster than with
    // the 16 KB default; the pieces handed on stay at most 1024 bytes.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
    if (request_headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, request_headers);
    return h;
  }
};

HttpFetcher::HttpFetcher() {
  init_curl_once();
  impl_ = new Impl;
}

HttpFetcher::~HttpFetcher() { delete impl_; }

void HttpFetcher::set_request_headers(const std::vector<std::string>& lines) {
  // A control byte (a lone CR above all) could end the line early at the
  // server and start a header nobody meant to send.
  for (const auto& line : lines) {
    if (has_control_byte(line)) throw std::invalid_argument("Request header with a control byte refused");
  }
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = longer;
  }
  curl_slist_free_all(impl_->request_headers);
  impl_->request_headers = list;
}

FetchOutcome HttpFetcher::get(const std::string& url, long long timeout_seconds, AnswerHandler& handler) {
  FetchOutcome outcome;
  // libcurl reads a connect timeout of 0 as "its default", not as "refuse".
  if (timeout_seconds <= 0) {
    outcome.error = "Timeout must be at least 1 second, not " + std::to_string(timeout_seconds);
    return outcome;
  }
  if (url.find('\0') != std::string::npos) {
    outcome.error = "URL contains a NUL character";
    return outcome;
  }
  const auto wire_url = encode_for_request(url, &outcome.error);
  if (!wire_url) return outcome;
  if (wire_url->size() > kMaxUrlBytes) {
    outcome.error = "URL too long: " + std::to_string(wire_url->size()) + " bytes, at most " +
                    std::to_string(kMaxUrlBytes) + " are sent";
    return outcome;
  }

  // Cleaned up however this ends: a handle serves one request only.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(impl_->open_handle(), curl_easy_cleanup);
  CURL* h = handle.get();
  const auto seconds =
      static_cast<long>(std::min<long long>(timeout_seconds, std::numeric_limits<long>::max()));
  if (const CURLcode refused = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds); refused != CURLE_OK) {
    outcome.error =
        "Timeout of " + std::to_string(timeout_seconds) + " s refused: " + curl_easy_strerror(refused);
    return outcome;
  }
  if (const CURLcode refused = curl_easy_setopt(h, CURLOPT_URL, wire_url->c_str()); refused != CURLE_OK) {
    outcome.error = curl_easy_strerror(refused);
    return outcome;
  }
  Transfer transfer(h, handler, seconds);
  impl_->error[0] = '\0';
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);

  const CURLcode code = impl_->perform(h, transfer);
  if (!transfer.handler_error.empty()) {
    outcome.error = transfer.handler_error;
  } else if (transfer.stopped) {
    outcome.kind = FetchOutcome::Kind::stopped;
  } else if (transfer.abandoned) {
    outcome.kind = FetchOutcome::Kind::abandoned;
  } else if (!transfer.failure.empty()) {
    outcome.error = transfer.failure;
    outcome.transient = transfer.failure_transient;
  } else if (transfer.idle_expired) {
    outcome.error = "Timed out: no data for " + std::to_string(timeout_seconds) + " s";
    outcome.transient = true;
  } else if (code == CURLE_OUT_OF_MEMORY && !transfer.status_given) {
    // libcurl's word for a header line past its 100 KB limit.
    outcome.error = "Response header too large: a header line exceeds 100 KB";
  } else if (code != CURLE_OK) {
    outcome.error = impl_->error[0] != '\0' ? impl_->error : curl_easy_strerror(code);
    outcome.transient = is_transient(code);
  } else if (!transfer.status_given && !guarded(transfer, [&] { return give_status(transfer); })) {
    outcome.kind = FetchOutcome::Kind::abandoned;
    if (!transfer.handler_error.empty()) {
      outcome.kind = FetchOutcome::Kind::failed;
      outcome.error = transfer.handler_error;
    }
  } else {
    outcome.kind = FetchOutcome::Kind::complete;
  }
  return outcome;
}

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string scheme_refusal(const std::string& url) {
  const auto parts = split_url(url);
  if (!parts) return {};  // libcurl gives the precise reason for a malformed URL
  if (parts->scheme == "http" || parts->scheme == "https") return {};
  if (parts->scheme.empty()) return "No URL scheme: only http and https URLs are fetched";
  return "Unsupported URL scheme '" + parts->scheme + "': only http and https URLs are fetched";
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> encode_for_request(const std::string& url, std::string* why) {
  // The scheme and the authority are left as typed, but for a host outside
  // ASCII: libcurl converts one itself only under a UTF-8 locale.
  std::size_t start = 0;
  std::string out;
  if (const auto colon = url.find(':'); colon != std::string::npos) {
    start = colon + 1;
    if (url.compare(start, 2, "//") == 0) {
      const std::size_t authority = start + 2;
      start = std::min(url.find_first_of("/?#", authority), url.size());
      const std::string_view whole(url.data() + authority, start - authority);
      const auto at = whole.rfind('@');
      const std::size_t host_begin = at == std::string_view::npos ? 0 : at + 1;
      std::string_view host = whole.substr(host_begin);
      if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
      out = url.substr(0, authority + host_begin);
      if (is_ascii(host)) {
        out += host;
      } else {
        const QByteArray ace =
            QUrl::toAce(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
        if (ace.isEmpty()) {
          if (why != nullptr) *why = "Host name '" + std::string(host) + "' has no ASCII form";
          return std::nullopt;
        }
        out += ace.toStdString();
      }
      out.append(whole.substr(host_begin + host.size()));
    }
  }
  if (out.empty()) out = url.substr(0, start);
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(url.size());
  for (std::size_t i = start; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qc
