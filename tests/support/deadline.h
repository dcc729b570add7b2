// A deadline for a step of a test that could hang: a door function that never returns,
// a helper waiting on a peer that never answers. When the step is not over in time, the
// test program ends at once with a message naming the test and the step, rather than
// holding the run until ctest's limit.
//
//   {
//       qtest::Deadline deadline("Ctrl-K stops the display", 30);
//       display_file("DEVICE.TXT", 1);
//   }  // over in time: nothing happens
#pragma once

#include <string>
#include <thread>

namespace qtest {

class Deadline {
  public:
    Deadline(std::string step, int seconds);
    ~Deadline();  // the step is over
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

  private:
    int done_[2] = {-1, -1};  // a pipe: closing the write end tells the watcher
    std::thread watcher_;
};

}  // namespace qtest
