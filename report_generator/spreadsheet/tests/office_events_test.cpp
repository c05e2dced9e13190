// Office events wait until the program's own thread takes them.
#include "report_generator/spreadsheet/office_events.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace vsheet {
namespace {

// Checks EventQueue as the hand-over point between an office thread and the program's own. Post
// stores an event, the descriptor from Fd turns readable while events wait, and Dispatch runs the
// handler on the calling thread and returns how many events it handed over.
TEST(EventQueue, EventsFromAnotherThreadAreHandedOverOnTheCallingThread) {
  EventQueue queue;
  std::thread office([&] {
    queue.Post({SpreadsheetEvent::kWorkbookOpened, "/tmp/a.xls"});
    for (int i = 0; i < 5; ++i) queue.Post({SpreadsheetEvent::kSheetChanged, ""});
  });
  office.join();
  pollfd p{queue.Fd(), POLLIN, 0};
  // The join above ends all posting, so a poll that does not wait gives a certain answer.
  ASSERT_EQ(::poll(&p, 1, 0), 1);
  std::vector<SpreadsheetEvent::Kind> kinds;
  const auto me = std::this_thread::get_id();
  EXPECT_EQ(queue.Dispatch([&](const SpreadsheetEvent& e) {
    EXPECT_EQ(std::this_thread::get_id(), me);
    kinds.push_back(e.kind);
  }), 2);  // the five changes wait as one
  EXPECT_EQ(kinds, (std::vector<SpreadsheetEvent::Kind>{SpreadsheetEvent::kWorkbookOpened, SpreadsheetEvent::kSheetChanged}));
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_EQ(queue.Dispatch(nullptr), 0);
}

TEST(EventQueue, AProgramThatNeverLooksKeepsOnlyTheNewestEvents) {
  EventQueue queue;
  for (int i = 0; i < 5000; ++i) {
    queue.Post({SpreadsheetEvent::kWorkbookOpened, std::to_string(i)});
    queue.Post({SpreadsheetEvent::kSheetChanged, ""});
  }
  std::string last;
  int n = queue.Dispatch([&](const SpreadsheetEvent& e) {
    if (e.kind == SpreadsheetEvent::kWorkbookOpened) last = e.detail;
  });
  // Ten thousand posts leave 1000 events: the oldest are dropped, so the newest opening, 4999, is
  // still there.
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(last, "4999");
}

}  // namespace
}  // namespace vsheet
