// The timer's state steps.
#include "template_editor/window/timer_states.h"

namespace tavrin {

// Tests for 31 and 52 before adding 10, so a state that reaches either acts one tick later.
TimerStates::Step TimerStates::Tick() {
  if (state_ < 1) return Step::kNothing;
  if (state_ == 31) {
    state_ = 0;
    return Step::kLoadTemplate;
  }
  if (state_ == 52) {
    state_ = 0;
    return Step::kQuit;
  }
  state_ += 10;
  return Step::kNothing;
}

}  // namespace tavrin
