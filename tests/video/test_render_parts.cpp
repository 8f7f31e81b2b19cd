// What decides whether a partial render may be continued: its fingerprint
// and its journal.
#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>
#include <functional>

#include "support/temp_dir.h"
#include "video/render_parts.h"

namespace qc {
namespace {

// Every change that alters a frame gives another fingerprint; the output
// path, the music and how the render is run do not.
TEST(RenderFingerprint, FollowsWhatMakesTheFramesAndNothingElse) {
  test::TempDir dir;
  const std::string a = dir / "a.jpg";
  const std::string b = dir / "b.jpg";
  std::ofstream(a) << "first image";
  std::ofstream(b) << "second image";
  SynthesisRequest base;
  base.folders = {dir.path()};
  base.output_path = dir / "out.mp4";
  const std::vector<std::string> images = {a, b};
  const std::string reference = render_fingerprint(base, images);
  EXPECT_EQ(render_fingerprint(base, images), reference);

  const struct {
    const char* what;
    std::function<void(SynthesisRequest&)> change;
    bool same;
  } cases[] = {
      {"output path", [&](SynthesisRequest& r) { r.output_path = dir / "other.mp4"; }, true},
      {"music", [](SynthesisRequest& r) { r.music_path = "/music.wav"; }, true},
      {"resume", [](SynthesisRequest& r) { r.resume = true; }, true},
      {"part size", [](SynthesisRequest& r) { r.segment_frames = 7; }, true},
      {"frame rate", [](SynthesisRequest& r) { r.fps = 25; }, false},
      {"quality", [](SynthesisRequest& r) { r.crf = 30; }, false},
      {"stabilizer", [](SynthesisRequest& r) { r.stabilize = !r.stabilize; }, false},
      {"deflicker", [](SynthesisRequest& r) { r.deflicker = !r.deflicker; }, false},
      {"crop", [](SynthesisRequest& r) { r.crop_ratio += 0.01; }, false},
      {"codec", [](SynthesisRequest& r) { r.codec = VideoCodec::h265; }, false},
      {"stamp", [](SynthesisRequest& r) { r.stamp_format = "%H:%M"; }, false},
      {"length", [](SynthesisRequest& r) { r.length_seconds = 10.0; }, false},
      {"blend", [](SynthesisRequest& r) { r.blend = 2; }, false},
  };
  for (const auto& c : cases) {
    SynthesisRequest changed = base;
    c.change(changed);
    EXPECT_EQ(render_fingerprint(changed, images) == reference, c.same) << c.what;
  }

  // The images: one more, one fewer, one rewritten, one touched.
  EXPECT_NE(render_fingerprint(base, {a}), reference);
  std::ofstream(b) << "second image, edited";
  const std::string edited = render_fingerprint(base, images);
  EXPECT_NE(edited, reference);
  struct utimbuf times {
    1000, 1000
  };
  ASSERT_EQ(::utime(b.c_str(), &times), 0);
  EXPECT_NE(render_fingerprint(base, images), edited);
}

TEST(RenderJournal, ReadsBackWhatItWroteAndRefusesPartsOutOfOrder) {
  PartsJournal j;
  j.fingerprint = "0123456789abcdef";
  j.encoder = "libx264";
  j.planned = 25;
  j.parts = {{0, 0, 9, 10, 5000}, {1, 10, 19, 10, 4800}};
  const PartsJournal back = parse_journal(journal_text(j));
  EXPECT_EQ(back.fingerprint, j.fingerprint);
  EXPECT_EQ(back.encoder, j.encoder);
  EXPECT_EQ(back.planned, 25);
  EXPECT_EQ(back.parts, j.parts);
  EXPECT_EQ(back.frames_done(), 20);

  const std::string head = "quorvel-render-parts 1\nfingerprint f\nencoder libx264\nplanned 25\n";
  for (const std::string& bad : {
           head + "part 1 0 9 10 5000\nend\n",                                  // not the first part
           head + "part 0 0 9 10 5000\npart 1 11 20 10 10\nend\n",              // a hole
           head + "part 0 0 9 11 5000\nend\n",                                  // count against range
           head + "part 0 0 9 10 0\nend\n",                                     // an empty file
           head + "part 0 0 9 10 5000\n",                                       // cut off
           head + "part 0 0 9 10 5000 7\nend\n",                                // more than a part says
           head + "part 0 0 9223372036854775806 9223372036854775807 1\nend\n",  // past any count
       })
    EXPECT_THROW(parse_journal(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace qc
