// The main window's 500 ms timer states: the delayed load of a reload and the batch exit.
// Values below 1 do nothing; 31 loads the template and returns to 0; 52 ends the program and
// returns to 0; any other positive value grows by 10 on each tick. Reload starts at 11 (the
// load comes on the third tick), the batch sequence at 2 (the exit on the sixth).
#pragma once

namespace tavrin {

class TimerStates {
 public:
  static constexpr int kReload = 11;
  static constexpr int kBatchExit = 2;
  static constexpr int kIntervalMs = 500;

  enum class Step { kNothing, kLoadTemplate, kQuit };

  void Set(int state) { state_ = state; }
  int State() const { return state_; }
  // Whether a tick has anything to do (the window runs its timer only then).
  bool Active() const { return state_ > 0; }
  // One tick of the timer.
  Step Tick();

 private:
  int state_ = 0;
};

}  // namespace tavrin
