// The HTTP client alone: how an answer reaches its handler, and the URL as
// it goes on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download/http_fetcher.h"
#include "download/support/download_server.h"

namespace qc::test {
namespace {

// A function-local static, so every test in the file shares one server, created on the first call;
// its connection counter spans all of those tests.
DownloadServer& fetcher_server() {
  static DownloadServer instance;
  return instance;
}

// Records each status and each piece size in arrival order. on_status returns true only for 200,
// and the 404 case below relies on that to have the fetch abandoned before any body arrives.
struct Recorder final : AnswerHandler {
  std::vector<long> statuses;
  std::vector<std::size_t> pieces;
  std::string body;
  bool on_status(long status) override {
    // Checks order: a status reported after a piece means body bytes reached the handler before
    // the status did.
    EXPECT_TRUE(pieces.empty()) << "status after a body piece";
    statuses.push_back(status);
    return status == 200;
  }
  bool on_piece(std::span<const char> piece) override {
    pieces.push_back(piece.size());
    body.append(piece.data(), piece.size());
    return true;
  }
};

TEST(HttpFetcher, StatusFirstThenPiecesOfAtMost1024OverOneConnection) {
  HttpFetcher fetcher;
  const auto connections_before = fetcher_server().connections();
  // Pairs of the path asked and the path whose body is expected. The redirect asks for
  // /redirect/p3.jpg but must end with the body of /ok/p3.jpg.
  const std::pair<std::string, std::string> asked_and_served[] = {
      {"/ok/p1.jpg", "/ok/p1.jpg"}, {"/ok/p2.jpg", "/ok/p2.jpg"}, {"/redirect/p3.jpg", "/ok/p3.jpg"}};
  for (const auto& [asked, served] : asked_and_served) {
    Recorder r;
    const auto outcome = fetcher.get(fetcher_server().url(asked), 5, r);
    EXPECT_EQ(outcome.kind, FetchOutcome::Kind::complete) << outcome.error;
    EXPECT_THAT(r.statuses, ::testing::ElementsAre(200));
    EXPECT_EQ(r.body, DownloadServer::body_for(served));
    EXPECT_THAT(r.pieces, ::testing::Each(::testing::Le(AnswerHandler::kMaxPiece)));
  }
  // Three gets, one of them redirected, must add exactly one connection, so the fetcher reuses one
  // connection across calls. The count is taken as a difference because other tests also use the
  // shared server.
  EXPECT_EQ(fetcher_server().connections() - connections_before, 1u);

  // Recorder refuses 404 by returning false from on_status, so the outcome is abandoned and no
  // piece is recorded.
  Recorder not_found;
  EXPECT_EQ(fetcher.get(fetcher_server().url("/status/404/x.jpg"), 5, not_found).kind,
            FetchOutcome::Kind::abandoned);
  EXPECT_THAT(not_found.statuses, ::testing::ElementsAre(404));
  EXPECT_TRUE(not_found.pieces.empty());
}

// Conditional requests: the lines set are sent with every later request,
// and the handler hears the answer's own header lines, not a redirect's.
TEST(HttpFetcher, SendsRequestHeadersAndHandsOnTheAnswersHeaders) {
  // A server of its own, so these routes don't touch the shared one.
  HttpServer server;
  server.route("/moved", [](const HttpRequest&) {
    HttpResponse r = HttpResponse::redirect("/cam");
    // The redirect carries an ETag of its own; the expectation on first.seen shows it is not
    // passed on to the handler.
    r.headers.emplace_back("ETag", "\"redirect\"");
    return r;
  });
  server.route("/cam", [](const HttpRequest& r) {
    const auto asked = r.headers.find("if-none-match");
    // Answers 304 only when the request carries exactly the validator "v1", so the status shows
    // whether set_request_headers took effect.
    if (asked != r.headers.end() && asked->second == "\"v1\"") return HttpResponse::with_status(304);
    HttpResponse answer = HttpResponse::ok("picture");
    answer.headers.emplace_back("ETag", "\"v1\"");
    // Spaces and a tab around the value: the handler is expected to receive it trimmed.
    answer.headers.emplace_back("Last-Modified", "  Sun, 13 Dec 2026 08:00:00 GMT \t");
    return answer;
  });
  struct Headers final : AnswerHandler {
    std::vector<std::pair<std::string, std::string>> seen;
    long status = 0;
    void on_header(std::string_view name, std::string_view value) override {
      EXPECT_EQ(status, 0) << "a header after the status";
      // Only these two names are kept, so any other header lines the server adds can't change the
      // expected list.
      if (name == "ETag" || name == "Last-Modified") seen.emplace_back(name, value);
    }
    bool on_status(long s) override {
      status = s;
      return true;
    }
    bool on_piece(std::span<const char>) override { return true; }
  };
  HttpFetcher fetcher;
  Headers first;
  ASSERT_EQ(fetcher.get(server.url("/moved"), 5, first).kind, FetchOutcome::Kind::complete);
  EXPECT_EQ(first.status, 200);
  EXPECT_THAT(first.seen,
              ::testing::ElementsAre(::testing::Pair("ETag", "\"v1\""),
                                     ::testing::Pair("Last-Modified", "Sun, 13 Dec 2026 08:00:00 GMT")));
  fetcher.set_request_headers({"If-None-Match: \"v1\""});
  // A control byte could start a header of its own at the server: refused,
  // and the lines set before stay.
  const std::vector<std::string> bad_lines = {"If-None-Match: \"a\"\rX-Injected: yes", "X: a\nB: c",
                                              std::string("X: a\0b", 6)};
  // Each refused list holds a good line before the bad one, so the throw refuses the whole list.
  // The 304s that follow show the "v1" line set before still applies.
  for (const std::string& bad : bad_lines)
    EXPECT_THROW(fetcher.set_request_headers({"Accept: */*", bad}), std::invalid_argument) << bad;
  for (int i = 0; i < 2; ++i) {
    Headers again;
    ASSERT_EQ(fetcher.get(server.url("/cam"), 5, again).kind, FetchOutcome::Kind::complete);
    EXPECT_EQ(again.status, 304) << i;
  }
  // An empty list clears the extra lines, so the server answers 200 again.
  fetcher.set_request_headers({});
  Headers plain;
  ASSERT_EQ(fetcher.get(server.url("/cam"), 5, plain).kind, FetchOutcome::Kind::complete);
  EXPECT_EQ(plain.status, 200);
}

TEST(HttpFetcher, RefusesSchemesAndTimeoutsItCannotHonour) {
  EXPECT_EQ(scheme_refusal("http://h/a"), "");
  EXPECT_EQ(scheme_refusal("HTTPS://h/a"), "");
  EXPECT_THAT(scheme_refusal("file:///etc/passwd"), ::testing::HasSubstr("'file'"));
  EXPECT_THAT(scheme_refusal("//h/a.jpg"), ::testing::HasSubstr("No URL scheme"));

  HttpFetcher fetcher;
  Recorder r;
  // Zero, negative and 2^40 seconds all fail with a timeout message, and no status is ever
  // recorded (checked on r at the end).
  for (long long seconds : {0LL, -3LL, 1LL << 40}) {
    const auto outcome = fetcher.get(fetcher_server().url("/ok/t.jpg"), seconds, r);
    EXPECT_EQ(outcome.kind, FetchOutcome::Kind::failed);
    EXPECT_THAT(outcome.error, ::testing::HasSubstr("imeout")) << seconds;
  }
  EXPECT_EQ(fetcher.get(std::string("http://h/a\0b", 12), 5, r).error, "URL contains a NUL character");
  // libcurl's word for this one would be "a bad argument".
  EXPECT_EQ(fetcher.get("http://h/" + std::string(10 << 20, 'a'), 5, r).error,
            "URL too long: 10485769 bytes, at most 65536 are sent");
  EXPECT_TRUE(r.statuses.empty());
}

// Non-ASCII host labels become punycode, while spaces and non-ASCII bytes after the host become
// percent-encoded UTF-8. An existing %20 is left alone, and a bracketed IPv6 host passes
// unchanged.
TEST(HttpFetcher, EncodesWhatLibcurlRefusesAfterTheHostOnly) {
  EXPECT_EQ(encode_for_request("http://h/a b/图.jpg?q=x y#f g"),
            "http://h/a%20b/%E5%9B%BE.jpg?q=x%20y#f%20g");
  EXPECT_EQ(encode_for_request("http://例子.cn/a%20b.jpg"), "http://xn--fsqu00a.cn/a%20b.jpg");
  EXPECT_EQ(encode_for_request("https://u:p@Bücher.example:8080/ä?x#y"),
            "https://u:p@xn--bcher-kva.example:8080/%C3%A4?x#y");
  EXPECT_EQ(encode_for_request("http://[::1]:80/a"), "http://[::1]:80/a");
  EXPECT_EQ(encode_for_request("http:/a b"), "http:/a%20b");
}

}  // namespace
}  // namespace qc::test
