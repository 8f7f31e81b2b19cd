// The memory a download run takes for a very long URL list: writes a list
// of N URLs (default 10,000,000) over K file names (default 1000) that the
// save folder already has, so that every URL is a skip and no transfer is
// made, runs quorvel-cli download on it and prints the list's size, the
// run's wall time and its peak resident memory. With K = 1 every URL waits
// for the first one, the owner of the one name.
//   bench_list_memory [urls] [work folder or -] [names]   (-: a new folder in /tmp)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const long long urls = argc > 1 ? std::stoll(argv[1]) : 10'000'000;
  char pattern[] = "/tmp/qc-list-bench-XXXXXX";
  const bool own_folder = argc <= 2 || std::string(argv[2]) == "-";
  const fs::path work = own_folder ? fs::path(::mkdtemp(pattern)) : fs::path(argv[2]);
  fs::create_directories(work / "save");
  const int kNames = argc > 3 ? std::max(1, std::stoi(argv[3])) : 1000;
  for (int i = 0; i < kNames; ++i) std::ofstream(work / "save" / ("f" + std::to_string(i) + ".jpg")) << 'x';
  {
    std::ofstream list(work / "list.txt", std::ios::binary);
    std::string line;
    for (long long i = 0; i < urls; ++i) {
      line = "http://127.0.0.1:9/cam/" + std::to_string(i) + "/f" + std::to_string(i % kNames) + ".jpg\n";
      list.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }
  const auto bytes = fs::file_size(work / "list.txt");
  std::printf("list: %lld URLs, %.1f MB\n", urls, static_cast<double>(bytes) / 1e6);
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string list = (work / "list.txt").string(), save = (work / "save").string();
    std::freopen("/dev/null", "w", stderr);
    ::execl(QC_CLI_PATH, QC_CLI_PATH, "download", list.c_str(), save.c_str(), "--threads", "10",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("download: exit %d, %.1f s, peak RSS %.1f MB\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
  if (own_folder) fs::remove_all(work);
  return 0;
}
