// A streamed HTTP GET over one reusable libcurl handle.
#pragma once

#include <span>
#include <string>

namespace qc {

// Receives one answer. The fetcher hands it the status before any body byte,
// then the body in pieces of at most kMaxPiece bytes. Returning false from
// either call abandons the transfer.
class AnswerHandler {
 public:
  static constexpr std::size_t kMaxPiece = 1024;

  // Called once per fetch that gets an answer: before the first body byte,
  // or when the answer is complete if it has no body.
  virtual bool on_status(long status) = 0;
  virtual bool on_piece(std::span<const char> piece) = 0;

 protected:
  ~AnswerHandler() = default;
};

struct FetchOutcome {
  enum class Kind {
    complete,   // the whole answer went through the handler
    abandoned,  // the handler said stop
    failed,     // the request or the transfer failed; see error
  };
  Kind kind = Kind::failed;
  std::string error;
};

// One libcurl easy handle, kept for the life of the object so that its
// connections stay open between requests. Not shared between threads: each
// pool thread owns one.
//
// Only http and https are fetched, also after a redirect (at most
// kMaxRedirects are followed). The timeout bounds the connection and every
// wait for data, not the whole transfer; certificates are checked.
class HttpFetcher {
 public:
  static constexpr long kMaxRedirects = 10;

  HttpFetcher();
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // GET `url` with "User-Agent: Mozilla/5.0". `timeout_seconds` must be
  // positive; a value libcurl refuses fails the fetch with libcurl's reason.
  FetchOutcome get(const std::string& url, long long timeout_seconds, AnswerHandler& handler);

 private:
  struct Impl;
  Impl* impl_;
};

// The reason for not fetching `url` at all, or empty when it may be fetched:
// only absolute http and https URLs are.
std::string scheme_refusal(const std::string& url);

// `url` as it goes on the wire: spaces, control characters and non-ASCII
// bytes after the host are percent-encoded (libcurl refuses the first two,
// and servers expect the third encoded); everything else is left as typed.
std::string encode_for_request(const std::string& url);

}  // namespace qc
