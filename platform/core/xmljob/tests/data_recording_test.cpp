// The import's recording of a checked document hands back every event in order, across the
// recording's buffer boundaries, with the progress calls of a reading.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/xmljob/data_recording.h"

namespace {

using vcore::xmljob::DataRecording;
using vcore::xmljob::DataSink;
using vcore::xmljob::DocPar;

// Writes every event as a line.
class Lines : public DataSink {
 public:
  void Device(const std::string& serial, const std::string& name) override { lines.push_back("D " + serial + "|" + name); }
  void Par(const DocPar& p) override {
    lines.push_back("P " + std::to_string(p.memind) + " " + std::to_string(p.period) + " " + p.name + "|" + p.unit);
  }
  void Value(uint32_t t, double v, int32_t attr) override {
    char text[96];
    std::snprintf(text, sizeof text, "V %u %.17g %d", t, v, attr);
    lines.push_back(text);
  }
  void Progress() override { ++progress; }
  std::vector<std::string> lines;
  int progress = 0;
};

TEST(DataRecording, ReplaysEveryEventInOrder) {
  DataRecording recording;
  ASSERT_TRUE(recording.ok());
  Lines expected;
  auto device = [&](const std::string& s, const std::string& n) { recording.Device(s, n); expected.Device(s, n); };
  auto par = [&](const DocPar& p) { recording.Par(p); expected.Par(p); };
  auto value = [&](uint32_t t, double v, int32_t a) { recording.Value(t, v, a); expected.Value(t, v, a); };
  device("A-1", "");
  par({7, "", 0, ""});
  value(0, 0.0, 0);
  value(2147483647u, -1.5e300, -1);
  device(std::string(64, 'S'), "Подстанция \"Север\"");
  // Enough values and names to cross the recording's buffer many times.
  for (uint32_t p = 1; p <= 40; ++p) {
    par({p, std::string(255, static_cast<char>('a' + p % 26)), 1800, "кВт*ч"});
    for (uint32_t k = 0; k < 2000; ++k) value(1704067200u + k * 1800, k * 0.1, static_cast<int32_t>(k % 5));
  }
  Lines replayed;
  ASSERT_TRUE(recording.Replay(replayed));
  EXPECT_EQ(replayed.lines, expected.lines);
  EXPECT_EQ(replayed.progress, static_cast<int>(expected.lines.size() / 1024));
}

// Stops a replay after `limit` events: by the replay's stop flag, or by throwing at the next one.
class Stopping : public Lines {
 public:
  Stopping(size_t limit, bool by_throwing) : limit_(limit), throwing_(by_throwing) {}
  void Device(const std::string& s, const std::string& n) override { Count(), Lines::Device(s, n); }
  void Par(const DocPar& p) override { Count(), Lines::Par(p); }
  void Value(uint32_t t, double v, int32_t a) override { Count(), Lines::Value(t, v, a); }
  std::atomic<bool> stop{false};
  struct Thrown {};

 private:
  void Count() {
    if (throwing_ && lines.size() == limit_) throw Thrown{};
    if (!throwing_ && lines.size() + 1 == limit_) stop = true;
  }
  size_t limit_;
  bool throwing_;
};

TEST(DataRecording, AReplayFollowsTheRecordingFromAnotherThreadAndGoesOnFromWhereItStopped) {
  for (bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "the sink throws" : "the stop flag");
    DataRecording recording;
    Stopping first(50001, throwing);
    uint64_t at = 0;
    bool replayed = false, thrown = false;
    // The replay begins before anything is recorded: it waits for the recording to grow.
    std::thread follower([&] {
      try {
        replayed = recording.Replay(first, &at, &first.stop);
      } catch (const Stopping::Thrown&) {
        thrown = true;
      }
    });
    Lines expected;
    for (uint32_t p = 1; p <= 30; ++p) {
      recording.Device("SN-" + std::to_string(p), "");
      expected.Device("SN-" + std::to_string(p), "");
      recording.Par({p, "", 0, ""});
      expected.Par({p, "", 0, ""});
      for (uint32_t k = 0; k < 2000; ++k) {
        recording.Value(k, p + k * 0.5, 0);
        expected.Value(k, p + k * 0.5, 0);
      }
    }
    recording.Finish();
    follower.join();
    EXPECT_EQ(throwing ? thrown : replayed, true);
    ASSERT_EQ(first.lines.size(), 50001u);
    // The rest, from where the first replay stood: every event once.
    Lines rest;
    ASSERT_TRUE(recording.Replay(rest, &at));
    std::vector<std::string> all = first.lines;
    all.insert(all.end(), rest.lines.begin(), rest.lines.end());
    EXPECT_EQ(all, expected.lines);
  }
}

TEST(DataRecording, AnEmptyRecordingReplaysNothing) {
  DataRecording recording;
  Lines replayed;
  EXPECT_TRUE(recording.Replay(replayed));
  EXPECT_TRUE(replayed.lines.empty());
}

}  // namespace
