// A deadline for a step of a test that could hang: a door function that never returns,
// a helper waiting on a peer that never answers. When the step is not over in time, the
// test program ends at once with a message naming the test and the step, rather than
// holding the run until ctest's limit.
//
//   {
//       qtest::Deadline deadline("Ctrl-K stops the display", 30);
//       display_file("DEVICE.TXT", 1);
//   }  // over in time: nothing happens
//
// Deadlines nest (the whole test, a step in it). They keep no thread: the process's
// real-time interval timer is set for the nearest one, and SIGALRM comes only when that
// one has passed, so a test's fork() still forks a single-threaded process.
#pragma once

#include <string>

namespace qtest {

class Deadline {
  public:
    Deadline(const std::string& step, int seconds);
    ~Deadline();  // the step is over
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

  private:
    int slot_ = -1;
};

}  // namespace qtest
