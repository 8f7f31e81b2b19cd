// A streamed HTTP GET that keeps its connections open between requests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qc {

// What an answer's head says, as far as the handler needs it.
struct AnswerHead {
  long status = 0;
  std::string content_type;  // as sent; empty when absent
  std::string retry_after;   // as sent; empty when absent
  // Last-Modified, in seconds since the Unix epoch, when sent and readable.
  std::optional<std::int64_t> last_modified;
};

// Receives one answer. The fetcher hands it the status before any body byte,
// then the body in pieces of at most kMaxPiece bytes. Returning false from
// either call abandons the transfer.
class AnswerHandler {
 public:
  static constexpr std::size_t kMaxPiece = 1024;

  // Called once per fetch that gets an answer, as soon as its headers are
  // in (a redirect that is followed is not an answer): before any body byte
  // is read, so a stalled or cut body never hides the status. By default it
  // hands on the status alone.
  virtual bool on_answer(const AnswerHead& head) { return on_status(head.status); }
  virtual bool on_status(long /*status*/) { return true; }
  virtual bool on_piece(std::span<const char> piece) = 0;
  // Each header line of the answer (not of a followed redirect or a 1xx),
  // just before on_status: the name as sent, the value without the white
  // space around it.
  virtual void on_header(std::string_view /*name*/, std::string_view /*value*/) {}
  // Asked before every piece and several times a second whatever the
  // transfer is doing (connecting, waiting, receiving): false ends it at
  // once as stopped. Called on the fetching thread; must be cheap.
  virtual bool keep_going() const noexcept { return true; }

 protected:
  ~AnswerHandler() = default;
};

struct FetchOutcome {
  enum class Kind {
    complete,   // the whole answer went through the handler
    abandoned,  // the handler refused the status or a piece
    stopped,    // the handler's keep_going() said no
    failed,     // the request or the transfer failed; see error
  };
  Kind kind = Kind::failed;
  std::string error;
  // A failure that may well pass on a later try: no connection, a
  // connection lost, a timeout.
  bool transient = false;
};

// A fresh libcurl easy handle per request, run on one multi handle (and its
// connection cache) kept for the life of the object, so that connections
// stay open between requests. A handle is never used twice: libcurl 7.88 can
// leave a handle that met a malformed answer (a folded first header line,
// even in a transfer it reports as a success) in a state where its next
// transfer corrupts memory. Not shared between threads: each pool thread
// owns one fetcher.
//
// Only http and https are fetched, also after a redirect (at most
// kMaxRedirects are followed). The timeout T bounds the connection and every
// single wait for data (headers or body). Everything that is not the saved
// body (connecting, waiting, informational answers, redirects and their
// bodies, header lines, trailers after the body) gets kNonBodyTimeouts × T
// in all, so that a server trickling header lines or 1xx blocks can't hold
// a transfer forever; the saved body itself is never cut while it keeps
// arriving, however slowly, up to kMaxBodyBytes. Transfer codings other
// than chunked (gzip, deflate...) are refused rather than unpacked: the
// body is saved as sent. Certificates are checked. A host name outside
// ASCII is sent in its ASCII (punycode) form whatever the process's locale.
class HttpFetcher {
 public:
  static constexpr long kMaxRedirects = 10;
  static constexpr long long kNonBodyTimeouts = 3;
  // Larger than any image a camera or a web server hands out.
  static constexpr long long kMaxBodyBytes = 2LL << 30;
  // Far beyond what servers accept (8 to 16 KiB), far below libcurl's own
  // limit (8 MB, refused as "a bad argument").
  static constexpr std::size_t kMaxUrlBytes = 64 * 1024;
  // How often a waiting transfer looks at keep_going() at the latest.
  static constexpr int kStopCheckMs = 200;

  HttpFetcher();
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // GET `url` with "User-Agent: Mozilla/5.0". `timeout_seconds` must be
  // positive; a value libcurl refuses fails the fetch with libcurl's reason.
  FetchOutcome get(const std::string& url, long long timeout_seconds, AnswerHandler& handler);

  // "Name: value" lines sent with every later request (conditional
  // requests, for one); replaces the lines set before. Empty: none. A line
  // with a control byte (has_control_byte) is refused with
  // std::invalid_argument, and the lines set before stay.
  void set_request_headers(const std::vector<std::string>& lines);

 private:
  struct Impl;
  Impl* impl_;
};

// Whether `text` holds a control byte (below 0x20 but for a tab, or DEL):
// such a header value is never sent back to a server.
bool has_control_byte(std::string_view text);

// The reason for not fetching `url` at all, or empty when it may be fetched:
// only absolute http and https URLs are.
std::string scheme_refusal(const std::string& url);

// `url` as it goes on the wire: a host name outside ASCII in its ASCII
// form; spaces, control characters and non-ASCII bytes after the host
// percent-encoded (libcurl refuses the first two, and servers expect the
// third encoded); everything else as typed. Nothing when the host has no
// ASCII form; `why` then says so.
std::optional<std::string> encode_for_request(const std::string& url, std::string* why = nullptr);

}  // namespace qc
