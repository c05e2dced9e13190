// The import's recording of a checked document hands back every event in order, across the
// recording's buffer boundaries, with the progress calls of a reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/xmljob/data_recording.h"

namespace {

using core::xmljob::DataRecording;
using core::xmljob::DataSink;
using core::xmljob::DocPar;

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

TEST(DataRecording, AnEmptyRecordingReplaysNothing) {
  DataRecording recording;
  Lines replayed;
  EXPECT_TRUE(recording.Replay(replayed));
  EXPECT_TRUE(replayed.lines.empty());
}

}  // namespace
