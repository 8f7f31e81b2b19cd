// quorvel-cli as users run it: the command line, the download job against a
// loopback server, exit statuses and a Ctrl-C in the middle of a transfer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "base/version.h"
#include "cli/cli_process.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace qc::test;

namespace {

// Names, not paths, of the entries directly inside `dir` whose extension is .tmp. Subfolders are
// not searched, and an empty result is what the checks expect after any run, finished or stopped.
// A missing `dir` makes directory_iterator throw.
std::vector<std::string> tmp_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") found.push_back(e.path().filename().string());
  }
  return found;
}

// /img/<name>: 3000 bytes; /status/<code>/<name>: that status;
// /slow/<name>: 200 announcing 10 MB, 1 KB every 50 ms until the client leaves.
class LoopbackServer : public HttpServer {
 public:
  // Each route's regex group lands in r.matches[0]. The /img/ body letter comes from that group's
  // length, so a check can predict a saved file's bytes from its name alone.
  LoopbackServer() {
    route("/img/(.*)", [](const HttpRequest& r) {
      // For /img/two.png the group is "two.png", 7 characters, so the body is 3000 copies of 'a' +
      // 7, that is 'h'. "7.jpg" has 5 characters and gives 'f'.
      return HttpResponse::ok(std::string(3000, static_cast<char>('a' + r.matches[0].size() % 26)));
    });
    route(R"(/status/(\d+)/.*)", [](const HttpRequest& r) {
      // The digits in the path become the status: /status/404/gone.jpg answers 404 with the body
      // "no image here".
      return HttpResponse::with_status(std::stoi(r.matches[0]), "no image here");
    });
    // At 1024 bytes every 50 ms, the announced 10,000,000 bytes would need about 9766 chunks,
    // close to 490 s. A transfer is therefore still under way whenever a stop signal is sent.
    raw_route("/slow/.*", endless(sized_head(200, 10'000'000), std::string(1024, 's'), 50ms));
  }
};

// regex_match needs the whole line to fit: a bracketed hh:mm:ss stamp, one space, then at least
// one character.
const std::regex kLogLine(R"(\[\d\d:\d\d:\d\d\] .+)");

// Checks that every line of `err` is a log line and that no carriage return appears anywhere,
// since a drawn progress bar starts with \r. An empty `err` passes both checks.
void expect_log_lines(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, kLogLine)) << "not a log line: " << line;
  }
  EXPECT_EQ(err.find('\r'), std::string::npos) << "a progress bar was drawn on a pipe";
}

// One refused command line: `args` follows the program name, and `names` must appear as a
// substring of stderr.
struct UsageCase {
  std::vector<std::string> args;
  std::string names;  // what the message must name
};

// Every case must end with status 2, name its fault on stderr and print nothing on stdout. The
// checks after the loop show that no case created the save folder or the video.
TEST(CliUsage, ErrorsNameTheOptionAndStartNoWork) {
  TempDir dir;
  write_file(dir / "urls.txt", "http://127.0.0.1:9/a.jpg\n");
  write_file(dir / "not-music.txt", "x");
  fs::create_directory(dir / "imgs");
  const std::string urls = dir / "urls.txt", save = dir / "never-made", imgs = dir / "imgs",
                    out = dir / "o.mp4";
  // The --stamp case of 300 'x' plus "%H" is 302 bytes, the count the message must give. The last
  // case passes the existing urls.txt as --logo, so that only the --logo-at value is at fault.
  const std::vector<UsageCase> cases = {
      {{}, "no command"},
      {{"convert", urls}, "unknown command 'convert'"},
      {{"download", urls}, "URL_FILE and SAVE_DIR"},
      {{"download", urls, save, "extra"}, "URL_FILE and SAVE_DIR"},
      {{"download", urls, save, "--threads", "0"}, "--threads"},
      {{"download", urls, save, "--threads", "51"}, "--threads"},
      {{"download", urls, save, "--threads=ten"}, "--threads"},
      {{"download", urls, save, "--threads", "4.5"}, "--threads"},
      {{"download", urls, save, "--timeout", "0"}, "--timeout"},
      {{"download", urls, save, "--timeout", "-3"}, "--timeout"},
      {{"download", urls, save, "--failed-out"}, "--failed-out: missing value"},
      {{"download", urls, save, "--fps", "30"}, "unknown option '--fps'"},
      {{"download", urls, save, "--lang", "fr"}, "--lang"},
      {{"timelapse", "-o", out}, "FOLDER"},
      {{"timelapse", imgs}, "-o OUT.mp4 is required"},
      {{"timelapse", imgs, "-o", out, "--fps", "0"}, "--fps"},
      {{"timelapse", imgs, "-o", out, "--fps", "61"}, "--fps"},
      {{"timelapse", imgs, "-o", out, "--crf", "14"}, "--crf"},
      {{"timelapse", imgs, "-o", out, "--crf", "36"}, "--crf"},
      {{"timelapse", imgs, "-o", out, "--crop", "0.21"}, "--crop"},
      {{"timelapse", imgs, "-o", out, "--crop", "-0.1"}, "--crop"},
      {{"timelapse", imgs, "-o", out, "--crop", "nan"}, "--crop"},
      {{"timelapse", imgs, "-o", out, "--crop", "most"}, "0.2 or auto"},
      {{"timelapse", imgs, "-o", out, "--stamp", "%H \U000F0000"}, "character \"\U000F0000\" (U+F0000)"},
      {{"timelapse", imgs, "-o", out, "--stamp", std::string(300, 'x') + "%H"}, "302 bytes"},
      {{"timelapse", imgs, "-o", out, "--resolution", "8K"}, "--resolution"},
      {{"timelapse", imgs, "-o", out, "--window", "25:00-18:00"}, "--window"},
      {{"timelapse", imgs, "-o", out, "--window", "0800-1800"}, "--window"},
      {{"timelapse", imgs, "-o", out, "--window", "08:00"}, "--window"},
      {{"timelapse", imgs, "-o", out, "--music", dir / "none.mp3"}, "--music"},
      {{"timelapse", imgs, "-o", out, "--stabilize=yes"}, "--stabilize: takes no value"},
      {{"timelapse", imgs, "-o", out, "--look-ahead=on"}, "--look-ahead: takes no value"},
      {{"timelapse", imgs, "-o", out, "--fixed-camera"}, "--fixed-camera: needs --stabilize"},
      {{"timelapse", imgs, "-o", out, "--fit", "fill"}, "--fit: expected stretch, crop or pad"},
      {{"timelapse", imgs, "-o", out, "--threads", "4"}, "unknown option '--threads'"},
      {{"timelapse", imgs, "-o", out, "--time-from", "exif,date"}, "--time-from"},
      {{"timelapse", imgs, "-o", out, "--time-from", "name,name"}, "--time-from"},
      {{"timelapse", imgs, "-o", out, "--order", "name"}, "--order: expected path or time"},
      {{"timelapse", imgs, "-o", out, "--per-day", "-1"}, "--per-day"},
      {{"timelapse", imgs, "-o", out, "--per-day", "1441"}, "--per-day"},
      {{"timelapse", imgs, "-o", out, "--per-day", "1", "--around", "24:00"}, "--around"},
      {{"timelapse", imgs, "-o", out, "--around", "12:00"}, "--around: only with --per-day"},
      {{"timelapse", imgs, "-o", out, "--min-brightness", "256"}, "--min-brightness"},
      {{"timelapse", imgs, "-o", out, "--codec", "vp9"}, "--codec: expected h264, h265, av1 or prores"},
      {{"timelapse", imgs, "-o", out, "--codec", "prores"},
       "ProRes 422 HQ is written into a .mov file, not .mp4"},
      {{"timelapse", imgs, "-o", dir / "o.mov"},
       "--output: " + (dir / "o.mov") + ": H.264 is written into a .mp4 file, not .mov"},
      {{"timelapse", imgs, "-o", imgs + "/a.jpg"}, "H.264 is written into a .mp4 file, not .jpg"},
      {{"timelapse", imgs, "-o", out, "--encoder", "gpu"}, "--encoder: expected auto, cpu, vaapi"},
      {{"timelapse", imgs, "-o", out, "--length", "0s"}, "--length: 0s is out of range"},
      {{"timelapse", imgs, "-o", out, "--length", "25h"}, "--length: 25h is out of range"},
      {{"timelapse", imgs, "-o", out, "--length", "1:75"}, "--length: expected a length"},
      {{"timelapse", imgs, "-o", out, "--length", "ten"}, "--length: expected a length"},
      {{"timelapse", imgs, "-o", out, "--every", "0.5s"}, "--every: 0.5s is out of range (1s to 24h)"},
      {{"timelapse", imgs, "-o", out, "--every", "often"}, "--every: expected a length of recording time"},
      {{"timelapse", imgs, "-o", out, "--length", "10s", "--speedup", "60"}, "--length: not with --speedup"},
      {{"timelapse", imgs, "-o", out, "--fps", "25", "--length", "10s"}, "--length: not with --fps"},
      {{"timelapse", imgs, "-o", out, "--speedup", "0.5"}, "--speedup"},
      {{"timelapse", imgs, "-o", out, "--music-fit", "fade"}, "--music-fit: only with --music"},
      {{"timelapse", imgs, "-o", out, "--music-fit", "stretch"}, "--music-fit: expected cut, loop or fade"},
      {{"timelapse", imgs, "-o", out, "--blend", "1"}, "--blend: 1 is out of range (2 to 16)"},
      {{"timelapse", imgs, "-o", out, "--blend", "17"}, "--blend"},
      {{"timelapse", imgs, "-o", out, "--logo", dir / "none.png"}, "--logo: no such file"},
      {{"timelapse", imgs, "-o", out, "--logo-at", "br"}, "--logo-at: only with --logo"},
      {{"timelapse", imgs, "-o", out, "--logo", urls, "--logo-at", "middle"},
       "--logo-at: expected br, bl, tr or tl"},
  };
  // Each argument, followed by a space, goes into the trace, so a failing expectation shows the
  // whole command line that caused it.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const ProcessResult r = run_cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked once for all cases: many of them name "never-made" and o.mp4, and no refused command
  // may create either.
  EXPECT_FALSE(fs::exists(save));
  EXPECT_FALSE(fs::exists(out));
}

// --version prints exactly one line. --help, -h and "download --help" must all print the full
// usage with status 0, including the timelapse synopsis and the download and timelapse options
// checked below.
TEST(CliUsage, HelpAndVersion) {
  const ProcessResult version = run_cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("quorvel-cli ") + qc::kProgramVersion + "\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"download", "--help"}, {"-h"}}) {
    const ProcessResult help = run_cli(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("quorvel-cli timelapse FOLDER... -o OUT.mp4"), std::string::npos);
    EXPECT_NE(help.out.find("--failed-out"), std::string::npos);
    EXPECT_NE(help.out.find("--look-ahead"), std::string::npos);
    EXPECT_NE(help.out.find("--fixed-camera"), std::string::npos);
    EXPECT_NE(help.out.find("--fit stretch|crop|pad"), std::string::npos);
  }
}

// The list mixes a CRLF ending and an empty line with plain lines, yet all three URLs count:
// Success: 3, and 3 × 3000 = 9000 bytes written. The second run over the same folder finds every
// name present and counts three skips with 0 B written, still with status 0.
TEST(CliDownload, SavesEveryUrlThenSkipsThemOnTheNextRun) {
  LoopbackServer server;
  TempDir dir;
  write_file(dir / "urls.txt", server.url("/img/one.jpg") + "\r\n\n" + server.url("/img/two.png") + "\n" +
                                   server.url("/img/three.jpg") + "\n");
  const std::string save = dir / "night/2024-05-01";  // made as mkdir -p would

  const ProcessResult first =
      run_cli({"download", dir / "urls.txt", save, "--threads", "2", "--timeout", "5"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(
      last_line(first.out),
      "Download process completed | This run — Success: 3 | Fail: 0 | Skip: 0 | Written: 9.0 KB (9000 B)");
  EXPECT_EQ(read_file(save + "/two.png"), std::string(3000, 'a' + 7));
  EXPECT_TRUE(fs::exists(save + "/one.jpg") && fs::exists(save + "/three.jpg"));
  // Besides the summary on stdout, stderr must carry the end-of-task log line and nothing but log
  // lines, since stderr is a pipe here.
  EXPECT_NE(first.err.find("] Download task finished.\n"), std::string::npos) << first.err;
  expect_log_lines(first.err);

  const ProcessResult second = run_cli({"download", dir / "urls.txt", save});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(last_line(second.out),
            "Download process completed | This run — Success: 0 | Fail: 0 | Skip: 3 | Written: 0 B");
}

// One URL is saved, one gets 404 and one has its connection refused, and a partial run exits 3.
// --lang zh turns the summary and the log into Chinese, while failed.txt stays in English. The
// stale line must be gone: the list starts with the 404 line followed by the refused URL and holds
// exactly two line breaks. The run uses one thread, and the starts_with check expects the failures
// in list order.
TEST(CliDownload, SomeFailedExitsThreeAndWritesTheFailedLines) {
  LoopbackServer server;
  TempDir dir;
  const std::string missing = server.url("/status/404/gone.jpg");
  const std::string refused = "http://127.0.0.1:9/closed.jpg";
  write_file(dir / "urls.txt", server.url("/img/ok.jpg") + "\n" + missing + "\n" + refused + "\n");
  write_file(dir / "failed.txt", "stale line of an earlier run\n");

  const ProcessResult r = run_cli({"download", dir / "urls.txt", dir.path(), "--failed-out",
                                   dir / "failed.txt", "--threads", "1", "--lang", "zh"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(last_line(r.out),
            "下载流程结束 | 本次运行 — 成功: 1 | 失败: 2 | 跳过: 0 | 写入: 3.0 KB (3000 B)");
  // The log in the chosen language, the failed list in English for other programs.
  EXPECT_NE(r.err.find("] 错误: gone.jpg - 状态码 404\n"), std::string::npos) << r.err;
  const std::string failed = read_file(dir / "failed.txt");
  EXPECT_TRUE(failed.starts_with(missing + " | Status 404\n" + refused + " | ")) << failed;
  EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 2) << failed;
  // dir.path() is both the save folder and the folder of failed.txt. No .tmp file may remain from
  // either the downloads or the replacement of the list.
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

// A --failed-out that is a link keeps being a link: the list lands in the
// file it points to, and that file keeps its permissions.
TEST(CliDownload, FailedListThroughALinkKeepsTheLinkAndThePermissions) {
  // The one URL fails, so the run exits 3 and writes its list through failed.txt. Afterwards
  // failed.txt must still be a symbolic link. lists.txt must hold the new list in place of the
  // stale line, and its mode, masked to the permission bits, must still be 0640.
  TempDir dir;
  write_file(dir / "urls.txt", "http://127.0.0.1:9/closed.jpg\n");
  write_file(dir / "lists.txt", "stale line of an earlier run\n");
  ASSERT_EQ(::chmod((dir / "lists.txt").c_str(), 0640), 0);
  fs::create_symlink(dir / "lists.txt", dir / "failed.txt");

  const ProcessResult r =
      run_cli({"download", dir / "urls.txt", dir / "save", "--failed-out", dir / "failed.txt"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "failed.txt"));
  EXPECT_TRUE(read_file(dir / "lists.txt").starts_with("http://127.0.0.1:9/closed.jpg | "))
      << read_file(dir / "lists.txt");
  EXPECT_EQ(fs::status(dir / "lists.txt").permissions() & fs::perms::mask, fs::perms(0640));
}

// Exit status 1 marks a job that could not run, apart from 2 for usage errors and 3 for failed
// URLs. The cases cover a missing list, a list with the invalid UTF-8 byte 0xFF, a save path that
// is a file or a dangling link, a failed list in a missing folder or at a folder, and a list that
// is not a regular file.
TEST(CliDownload, JobFailuresExitOne) {
  TempDir dir;
  write_file(dir / "urls.txt", "http://127.0.0.1:9/a.jpg\n");
  write_file(dir / "a-file", "");
  write_file(dir / "bad-utf8.txt", "http://127.0.0.1:9/\xff.jpg\n");
  fs::create_symlink(dir / "nowhere", dir / "dang");
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"download", dir / "no-such-list.txt", dir.path()}, "] Error: "},
      {{"download", dir / "bad-utf8.txt", dir.path()}, "] Error: "},
      {{"download", dir / "urls.txt", dir / "a-file"}, "not a directory"},
      {{"download", dir / "urls.txt", dir / "dang"}, "dang: is a dangling symbolic link"},
      {{"download", dir / "urls.txt", dir.path(), "--failed-out", dir / "no-dir/failed.txt"},
       "no-dir/failed.txt: No such file or directory"},
      {{"download", "/dev/zero", dir.path()}, "Not a regular file: '/dev/zero'"},
      // A folder where the list should go stops the run before any work, with the system's reason.
      {{"download", dir / "urls.txt", dir.path(), "--failed-out", dir.path()}, "Is a directory"},
  };
  for (const auto& c : cases) {
    // Only the list and the save path go into the trace; the --failed-out cases differ from the
    // others in later arguments.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const ProcessResult r = run_cli(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
  }
}

// The failed list replaces its file at the end of the run: naming the URL
// list there, by whatever path, would destroy it before it is read.
TEST(CliDownload, FailedOutNamingTheUrlListIsAUsageError) {
  // Four spellings of one file are refused with status 2: its own path, a symbolic link, a hard
  // link and a path through sub/.. . The hard link reaches the same file under another name, which
  // no comparison of path text would catch. Each time the list must stay byte for byte as written
  // and the save folder must not be made.
  TempDir dir;
  const std::string list = "http://127.0.0.1:9/a.jpg\n";
  write_file(dir / "urls.txt", list);
  fs::create_symlink(dir / "urls.txt", dir / "link.txt");
  fs::create_hard_link(dir / "urls.txt", dir / "hard.txt");
  fs::create_directory(dir / "sub");
  for (const std::string& same :
       {dir / "urls.txt", dir / "link.txt", dir / "hard.txt", dir / "sub/../urls.txt"}) {
    SCOPED_TRACE(same);
    const ProcessResult r = run_cli({"download", dir / "urls.txt", dir / "save", "--failed-out", same});
    EXPECT_EQ(r.status, 2) << r.err;
    // The message quotes the value as typed, not a resolved path.
    EXPECT_NE(r.err.find("--failed-out: '" + same + "' is the URL list itself"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "urls.txt"), list);
    EXPECT_FALSE(fs::exists(dir / "save"));
  }
  // Another file by the same name elsewhere is fine, and is replaced whole.
  write_file(dir / "sub/urls.txt", "stale\n");
  // A different file that only shares the name urls.txt is accepted. The run exits 3 for the
  // unreachable URL and replaces sub/urls.txt. It leaves sub with that single entry, so nothing
  // temporary stays beside the list.
  const ProcessResult r =
      run_cli({"download", dir / "urls.txt", dir / "save", "--failed-out", dir / "sub/urls.txt"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(read_file(dir / "sub/urls.txt").starts_with("http://127.0.0.1:9/a.jpg | "));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1);
}

// ErrorTo::terminal gives the child's stderr a terminal, which turns on the bar that pipes never
// get. Each redraw is \r followed by the erase-line escape \033[K. At 20 of 20 all 24 marks are
// filled, and 20 × 3000 bytes gives the 60.0 KB summary. A rate ending in "/s" must appear
// somewhere.
TEST(CliDownload, DrawsAProgressBarOnATerminalOnly) {
  LoopbackServer server;
  TempDir dir;
  std::string urls;
  for (int i = 0; i < 20; ++i) urls += server.url("/img/" + std::to_string(i) + ".jpg") + "\n";
  write_file(dir / "urls.txt", urls);
  CliProcess cli({"download", dir / "urls.txt", dir.path()}, {}, CliProcess::ErrorTo::terminal);
  EXPECT_EQ(cli.wait(), 0) << cli.err();
  const std::string err = cli.err();
  EXPECT_NE(err.find("\r\033[K[########################] 20/20 | Success: 20 | Fail: 0 | Skip: 0 | "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("/s"), std::string::npos) << err;
  // On the terminal the finish line is checked with a \r\n ending, unlike the \n checked on pipes.
  EXPECT_NE(err.find("] Download task finished.\r\n"), std::string::npos) << err;
  // The run's end erases the bar: the terminal is left with log lines only.
  EXPECT_TRUE(err.ends_with("\r\033[K")) << err;
  EXPECT_EQ(
      last_line(cli.out()),
      "Download process completed | This run — Success: 20 | Fail: 0 | Skip: 0 | Written: 60.0 KB (60000 B)");
}

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) stop the run the same way.
TEST(CliDownload, AStopSignalEndsTheTransferAndLeavesNoTemporaryFile) {
  // Each signal gets fresh folders: two slow URLs on two threads, and a failed list holding a
  // stale line in its own folder, so that names() can show any stray file left beside the list.
  LoopbackServer server;
  struct SignalCase {
    int sig;
    const char* message;  // of the stop request, in the log
  };
  for (const SignalCase c :
       {SignalCase{SIGINT, "Requesting stop..."}, SignalCase{SIGTERM, "Requesting stop..."},
        SignalCase{SIGHUP, "Requesting stop..."}}) {
    SCOPED_TRACE(c.sig);
    TempDir dir;
    write_file(dir / "urls.txt", server.url("/slow/big.jpg") + "\n" + server.url("/slow/other.jpg") + "\n");
    TempDir lists;
    write_file(lists / "failed.txt", "stale line of an earlier run\n");
    CliProcess cli(
        {"download", dir / "urls.txt", dir.path(), "--threads", "2", "--failed-out", lists / "failed.txt"});

    // Both bodies are surely arriving once their files are open.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls every 10 ms, for up to 30 s, until two files in `dir` are open by the child, the sign
    // that both bodies are being written. The ASSERT stops this case if that never happens.
    while (dir.files_open_by(cli.pid()) < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(dir.files_open_by(cli.pid()), 2) << cli.err();
    cli.send(c.sig);

    // The exit status reports the signal as 128 plus its number: 130 for SIGINT, 143 for SIGTERM
    // and 129 for SIGHUP.
    EXPECT_EQ(cli.wait(60s), 128 + c.sig) << cli.err();
    // A stopped transfer leaves no partial file, neither a .tmp nor big.jpg. Interrupted URLs are
    // not failures, so the failed list is replaced by an empty one and no other file appears next
    // to it.
    EXPECT_TRUE(tmp_files(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir / "big.jpg"));
    EXPECT_EQ(read_file(lists / "failed.txt"), "");
    EXPECT_EQ(lists.names(), std::set<std::string>{"failed.txt"});
    // The log must record the stop request, the end of the task and the interrupted file by name,
    // and the summary counts both URLs as interrupted.
    const std::string err = cli.err();
    EXPECT_NE(err.find(std::string("] ") + c.message + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("] Download task finished.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("] Interrupted: big.jpg\n"), std::string::npos) << err;
    EXPECT_EQ(last_line(cli.out()),
              "Download stopped | This run — Success: 0 | Fail: 0 | Skip: 0 | Written: 0 B | Interrupted: 2");
  }
}

// Standard streams closed or read by a program that quits early: the run
// goes on to its end, its status and its failed list, whatever becomes of
// its log and summary, and no log line ever lands in a file it opens.
TEST(CliDownload, ClosedOrBrokenStreamsNeverEndTheRun) {
  // 100 URLs that save and 100 that answer 404 are interleaved, and `failed` collects the line
  // each 404 must leave in the failed list. In each shell line, bash -c takes the program path as
  // $0 and the rest as "$@". PIPESTATUS[0] returns the program's own status rather than that of
  // head, which quits after one line or reads nothing.
  LoopbackServer server;
  TempDir dir;
  std::string urls, failed;
  for (int i = 0; i < 100; ++i) {
    const std::string gone = server.url("/status/404/gone-" + std::to_string(i) + ".jpg");
    urls += server.url("/img/" + std::to_string(i) + ".jpg") + "\n" + gone + "\n";
    failed += gone + " | Status 404\n";
  }
  write_file(dir / "urls.txt", urls);
  struct StreamCase {
    const char* label;
    const char* shell;  // $0 is the program, "$@" its arguments
  };
  const std::vector<StreamCase> cases = {
      {"log_and_summary_reader_quits", R"("$0" "$@" 2>&1 | head -1 >/dev/null; exit "${PIPESTATUS[0]}")"},
      {"summary_reader_quits", R"("$0" "$@" | head -c0; exit "${PIPESTATUS[0]}")"},
      {"stderr_closed", R"(exec "$0" "$@" 2>&-)"},
      {"stdout_closed", R"(exec "$0" "$@" >&-)"},
      {"all_three_closed", R"(exec "$0" "$@" <&- >&- 2>&-)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string save = dir / c.label, list = dir / (std::string(c.label) + ".txt");
    const ProcessResult r = run_process({"/bin/bash", "-c", c.shell, QC_CLI_PATH, "download",
                                         dir / "urls.txt", save, "--threads", "4", "--failed-out", list});
    EXPECT_EQ(r.status, 3) << r.err;
    // Four threads finish in any order, so the written list and the expected list are both sorted
    // before they are compared. The save folder must still hold all 100 images.
    std::vector<std::string> lines;
    std::istringstream in(read_file(list));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    std::istringstream want(failed);
    for (std::string line; std::getline(want, line);) expected.push_back(line);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(save), fs::directory_iterator()), 100);
  }
  // Only the top level of `dir` is searched, where each case wrote its failed list.
  EXPECT_TRUE(tmp_files(dir.path()).empty());

  // Started with all three closed, the program holds them open on
  // /dev/null while it works, so that no file it opens can take their place.
  write_file(dir / "slow.txt", server.url("/slow/s.jpg") + "\n");
  // A slow URL keeps this run busy long enough to inspect it while it works.
  TempDir slow;
  Process cli({"/bin/bash", "-c", R"(exec "$0" "$@" <&- >&- 2>&-)", QC_CLI_PATH, "download", dir / "slow.txt",
               slow.path(), "--failed-out", dir / "slow-failed.txt"});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (slow.files_open_by(cli.pid()) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Once its one file in `slow` is open, /proc/<pid>/fd shows where the child's descriptors 0, 1
  // and 2 lead, and each must read /dev/null.
  ASSERT_EQ(slow.files_open_by(cli.pid()), 1);
  for (const char* fd : {"0", "1", "2"}) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(cli.pid()) + "/fd/" + fd, ec), "/dev/null") << fd;
  }
  cli.send(SIGTERM);
  // 143 is 128 + 15 for SIGTERM, and the stopped run's failed list must be empty.
  EXPECT_EQ(cli.wait(60s), 143);
  EXPECT_EQ(read_file(dir / "slow-failed.txt"), "");
}

// Two runs of one list into one folder at once: each name is saved once,
// and the run that finds it finished by the other counts a skip, never a
// failure.
TEST(CliDownload, TwoRunsIntoOneFolderShareTheWorkWithoutFailures) {
  // Both processes run the same command at once. Each summary must show no failures and successes
  // plus skips of 100. The two success counts must add up to 100, and the folder must hold 100
  // files. 7.jpg, a 5-character name, holds 3000 'f' bytes.
  LoopbackServer server;
  TempDir dir;
  std::string urls;
  for (int i = 0; i < 100; ++i) urls += server.url("/img/" + std::to_string(i) + ".jpg") + "\n";
  write_file(dir / "urls.txt", urls);
  const std::vector<std::string> args = {"download", dir / "urls.txt", dir / "save", "--threads", "8"};
  CliProcess first(args), second(args);
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_EQ(second.wait(), 0) << second.err();
  // Group 1 is the success count and group 2 the skip count.
  const std::regex counts(R"(Success: (\d+) \| Fail: 0 \| Skip: (\d+))");
  int saved = 0;
  for (CliProcess* run : {&first, &second}) {
    std::smatch m;
    const std::string summary = last_line(run->out());
    ASSERT_TRUE(std::regex_search(summary, m, counts)) << summary;
    EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 100) << summary;
    saved += std::stoi(m[1]);
  }
  EXPECT_EQ(saved, 100);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "save"), fs::directory_iterator()), 100);
  EXPECT_EQ(read_file(dir / "save/7.jpg"), std::string(3000, 'a' + 5));
}

// Lists, names and output at their edges, each against the real program:
// a list beyond the size once refused, a retry that must not hand its name
// to a later URL, names longer than the file system takes, what a refused
// body was expected to be, and a reader that leaves early.
struct EdgeServer : HttpServer {
  // Guards `flipped`, which the /flip/ handler reads and changes on each request.
  std::mutex mutex;
  std::set<std::string> flipped;  // /flip/ paths answered 503 once already
  EdgeServer() {
    route("/flip/.*", [this](const HttpRequest& r) {
      std::lock_guard lock(mutex);
      // insert().second is true only the first time a path is seen, so each /flip/ path fails once
      // with 503 and succeeds on every later request.
      if (flipped.insert(r.path).second) return HttpResponse::with_status(503, "busy");
      return HttpResponse::ok("\xFF\xD8\xFF\xE0 jpeg of " + r.path);
    });
    route("/body/png/.*", [](const HttpRequest&) {
      // Twelve bytes, the eight-byte PNG signature and " png", sent as image/png.
      return HttpResponse::ok(std::string("\x89PNG\r\n\x1A\n png", 12), "image/png");
    });
    route("/body/svg/.*", [](const HttpRequest&) {
      // An image type that --images-only must still refuse, as the refused-body case checks.
      return HttpResponse::ok("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml");
    });
    route("/gone/.*", [](const HttpRequest&) { return HttpResponse::with_status(404, "gone"); });
    route("/jpeg/.*",
          [](const HttpRequest& r) { return HttpResponse::ok("\xFF\xD8\xFF\xE0 jpeg of " + r.path); });
  }
};

// Each case is named and runs against its own server and temporary folder.
struct EdgeCase {
  const char* label;
  std::function<void(EdgeServer&, TempDir&)> check;
};

// QString::fromUtf8 replaces invalid sequences, so the round trip returns the same bytes only for
// valid UTF-8.
bool valid_utf8(const std::string& s) {
  const QByteArray bytes = QByteArray::fromStdString(s);
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The loop builds a fresh EdgeServer and TempDir for each case, so hit counts and the flipped set
// start empty each time.
TEST(CliEdges, ListsNamesAndOutputHoldTheirRules) {
  const std::vector<EdgeCase> cases = {
      {"list_over_64_MiB_from_urls_runs",
       [](EdgeServer& server, TempDir& dir) {
         // 999 URLs of 70 KB each: 70 MB, as urls writes it; every file is
         // there already, so the run is all skips.
         const std::string long_part(70'000, 'p');
         // The urls command expands [001-999] into 999 URLs of about 70 KB each, about 70 MB
         // against 64 MiB, which is 67,108,864 bytes. Every target name exists beforehand, so the
         // run must count 999 skips without a single request to the server.
         const ProcessResult urls =
             run_process({"/bin/bash", "-c", R"("$0" urls "$1" > "$2")", QC_CLI_PATH,
                          server.url("/jpeg/" + long_part + "/[001-999].jpg"), dir / "list.txt"});
         ASSERT_EQ(urls.status, 0) << urls.err;
         ASSERT_GT(fs::file_size(dir / "list.txt"), 64u * 1024 * 1024);
         fs::create_directory(dir / "save");
         for (int i = 1; i <= 999; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "%03d.jpg", i);
           write_file(dir / (std::string("save/") + name), "x");
         }
         const ProcessResult r = run_cli({"download", dir / "list.txt", dir / "save"});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(last_line(r.out),
                   "Download process completed | This run — Success: 0 | Fail: 0 | Skip: 999 | Written: 0 B");
         EXPECT_EQ(server.total_hits(), 0);
       }},
      {"retry_keeps_the_name_with_the_first_url",
       [](EdgeServer& server, TempDir& dir) {
         // The /flip/ URL is answered 503 first and then retried, and the /body/png/ URL later in
         // the list shares the name x.jpg. x.jpg must end up holding the flip body. The second URL
         // counts as a skip and is never requested, and a retry that recovers still exits 0.
         write_file(dir / "list.txt",
                    server.url("/flip/1/run2/x.jpg") + "\n" + server.url("/body/png/x.jpg") + "\n");
         const ProcessResult r =
             run_cli({"download", dir / "list.txt", dir / "save", "--retries", "2", "--threads", "2"});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(read_file(dir / "save/x.jpg"), "\xFF\xD8\xFF\xE0 jpeg of /flip/1/run2/x.jpg");
         EXPECT_NE(r.err.find("1 URLs share a file name with an earlier URL"), std::string::npos) << r.err;
         EXPECT_NE(last_line(r.out).find("Success: 1 | Fail: 0 | Skip: 1"), std::string::npos) << r.out;
         EXPECT_EQ(server.hits("/body/png/x.jpg"), 0);
       }},
      {"a_failed_owner_hands_its_name_to_the_next_url_in_list_order",
       [](EdgeServer& server, TempDir& dir) {
         // Three URLs share y.jpg. The first gets 404 and gives up the name. The next in list
         // order, the PNG, takes the name and is saved. The third becomes a skip and is never
         // requested. One failure makes the status 3.
         write_file(dir / "list.txt", server.url("/gone/y.jpg") + "\n" + server.url("/body/png/y.jpg") +
                                          "\n" + server.url("/jpeg/z/y.jpg") + "\n");
         const ProcessResult r = run_cli({"download", dir / "list.txt", dir / "save", "--threads", "3"});
         EXPECT_EQ(r.status, 3) << r.err;
         EXPECT_EQ(read_file(dir / "save/y.jpg"), std::string("\x89PNG\r\n\x1A\n png", 12));
         EXPECT_NE(r.err.find("1 URLs share a file name with an earlier URL"), std::string::npos) << r.err;
         EXPECT_NE(last_line(r.out).find("Success: 1 | Fail: 1 | Skip: 1"), std::string::npos) << r.out;
         EXPECT_EQ(server.hits("/jpeg/z/y.jpg"), 0);
       }},
      {"names_over_255_bytes_shortened_once_for_good",
       [](EdgeServer& server, TempDir& dir) {
         // 150 × 2 bytes make a 300-byte segment. Both the name taken from the path and the
         // default name from the last segment, with "a.jpeg" appended, exceed 255 bytes.
         std::string wide;  // 2-byte characters: a cut at an odd byte would split one
         for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
         const std::string by_path = "/jpeg/" + wide + "/0800.jpg", by_last = "/jpeg/x/" + wide + "a.jpeg";
         write_file(dir / "path.txt", server.url(by_path) + "\n");
         write_file(dir / "last.txt", server.url(by_last) + "\n");
         // The second run must skip both, and each URL must have been requested once in all, so
         // the shortened names come out the same on both runs. Each name must fit in 255 bytes,
         // stay valid UTF-8 and keep its .jpg or .jpeg extension.
         for (int run = 0; run < 2; ++run) {
           const ProcessResult p = run_cli({"download", dir / "path.txt", dir / "save", "--name", "path"});
           const ProcessResult l = run_cli({"download", dir / "last.txt", dir / "save"});
           EXPECT_EQ(p.status, 0) << p.err;
           EXPECT_EQ(l.status, 0) << l.err;
           EXPECT_NE(last_line(p.out).find(run == 0 ? "Success: 1" : "Skip: 1"), std::string::npos) << p.out;
           EXPECT_NE(last_line(l.out).find(run == 0 ? "Success: 1" : "Skip: 1"), std::string::npos) << l.out;
         }
         EXPECT_EQ(server.hits(by_path), 1);
         EXPECT_EQ(server.hits(by_last), 1);
         std::set<std::string> extensions;
         for (const auto& e : fs::directory_iterator(dir / "save")) {
           const std::string name = e.path().filename().string();
           EXPECT_LE(name.size(), 255u) << name;
           EXPECT_TRUE(valid_utf8(name)) << name;
           extensions.insert(e.path().extension().string());
         }
         EXPECT_EQ(extensions, (std::set<std::string>{".jpg", ".jpeg"}));
       }},
      {"refused_body_says_what_was_expected",
       [](EdgeServer& server, TempDir& dir) {
         // The URL ends in .jpg but the body is SVG. With --images-only, the failed list gives the
         // received type and the accepted kinds.
         write_file(dir / "list.txt", server.url("/body/svg/logo.jpg") + "\n");
         const ProcessResult r = run_cli({"download", dir / "list.txt", dir / "save", "--images-only",
                                          "--failed-out", dir / "failed.txt"});
         EXPECT_EQ(r.status, 3) << r.err;
         EXPECT_EQ(read_file(dir / "failed.txt"),
                   server.url("/body/svg/logo.jpg") +
                       " | not an image: image/svg+xml (expected JPEG, PNG, WebP, GIF, TIFF or HEIF)\n");
       }},
      {"urls_into_a_reader_that_leaves",
       [](EdgeServer&, TempDir&) {
         // Five million URLs go into head -1. The first line must arrive, the program's status
         // stays 0, and stderr stays empty once its reader is gone.
         const ProcessResult r =
             run_process({"/bin/bash", "-c", R"("$0" urls "$1" | head -1; exit "${PIPESTATUS[0]}")",
                          QC_CLI_PATH, "http://h/[1-5000000].jpg"});
         EXPECT_EQ(r.status, 0);
         EXPECT_EQ(r.out, "http://h/1.jpg\n");
         EXPECT_EQ(r.err, "");
       }},
      {"urls_with_no_output_fail",
       [](EdgeServer&, TempDir&) {
         // With stdout closed the urls command has nowhere to write, and it must exit 1 with
         // exactly this one line.
         const ProcessResult r = run_process(
             {"/bin/bash", "-c", R"(exec "$0" urls "$1" >&-)", QC_CLI_PATH, "http://h/[1-3].jpg"});
         EXPECT_EQ(r.status, 1);
         EXPECT_EQ(r.err, "quorvel-cli: urls: standard output is closed\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EdgeServer server;
    TempDir dir;
    c.check(server, dir);
  }
}

}  // namespace
