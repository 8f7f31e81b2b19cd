// How long a stop takes with every pool thread stalled on a server that
// never finishes its answer: 50 transfers under a long timeout, stalled in
// each phase (no answer, header lines trickling, 1xx blocks, a body
// trickling, trailers), then a stop request; prints the time from the
// request to the run's end, over several rounds.
//   bench_stop_latency [rounds] [timeout seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/catalogue.h"
#include "download/download_engine.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/ui_queue.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
  const long long timeout = argc > 2 ? std::stoll(argv[2]) : 86400;
  constexpr int kTransfers = 50;
  qc::set_current_lang("en");

  qc::test::HttpServer server;
  const auto every = 500ms;
  server.raw_route("/silent/.*", [](const qc::test::HttpRequest&, qc::test::Connection& c) { c.pause(1h); });
  server.raw_route("/headers/.*", qc::test::endless("HTTP/1.1 200 OK\r\n", "X-More: 1\r\n", every));
  server.raw_route("/processing/.*", qc::test::endless("", "HTTP/1.1 102 Processing\r\n\r\n", every));
  server.raw_route("/body/.*", qc::test::endless(qc::test::sized_head(200, 1 << 30), "x", every));
  server.raw_route("/trailers/.*",
                   qc::test::endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n",
                                     "X-Trailer: 1\r\n", every));
  const char* kinds[] = {"silent", "headers", "processing", "body", "trailers"};

  std::vector<double> latencies;
  for (int round = 0; round < rounds; ++round) {
    qc::test::TempDir dir;
    qc::DownloadState state;
    qc::test::UiQueue ui;
    qc::DownloadEngine engine(state, ui.bridge(), ui.view());
    qc::DownloadRequest request;
    request.threads = kTransfers;
    request.save_dir = qc::DownloadRequest::fixed(dir.path());
    request.timeout = qc::DownloadRequest::fixed(timeout);
    std::vector<std::string>& urls = request.urls;
    for (int i = 0; i < kTransfers; ++i) {
      urls.push_back(server.url(std::string("/") + kinds[i % 5] + "/r" + std::to_string(round) + "_" +
                                std::to_string(i) + ".jpg"));
    }
    const int hits_before = server.total_hits();
    engine.start(std::move(request));
    const auto deadline = Clock::now() + 30s;
    while (server.total_hits() - hits_before < kTransfers && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(1s);  // every transfer settled into its stall
    const auto stop = Clock::now();
    engine.request_stop();
    engine.wait();
    const double took = ms_since(stop);
    ui.drain();
    latencies.push_back(took);
    const auto& result = ui.results().at(0);
    std::printf(
        "round %d: %d transfers stalled, stop to end of run %.0f ms (interrupted %lld, failed %lld)\n",
        round + 1, server.total_hits() - hits_before, took, static_cast<long long>(result.interrupted),
        static_cast<long long>(result.fail));
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("stop latency with %d stalled transfers, timeout %lld s: median %.0f ms, worst %.0f ms\n",
              kTransfers, timeout, latencies[latencies.size() / 2], latencies.back());
  return 0;
}
