// The multitasker stand-in: an idle door blocks until something it waits for happens
// (the caller's line, the local keyboard, a signal) or the time it asked for passes.
// Never a spin, and never a wake-up the door did not ask for.
#pragma once

namespace dos {

// Descriptors that end an idle wait when readable (the terminal, the serial wake-up).
void add_wake_fd(int fd);
void remove_wake_fd(int fd);
// Called at the start of every idle wait or sleep: a layer that holds output back for
// larger writes (the serial line, the terminal's screen) sends it now, before the door
// blocks.
using IdleHook = void (*)();
void add_idle_hook(IdleHook hook);
// A layer that needs the door back within some time (a key sequence that completes
// when its escape time runs out) tells how long: milliseconds, or -1 for no limit.
// Asked at every idle wait.
using WaitBound = int (*)();
void add_wait_bound(WaitBound bound);
// Ends the idle wait under way (or the next one) at once, from any thread: the moment
// the door planned its wait for may have moved (the test clock was set, a key was put
// in the keyboard buffer from outside the terminal).
void wake_idle_wait();
// Blocks up to max_millis (-1: no limit but the wait bounds) or until a wake
// descriptor is readable.
void idle_wait(int max_millis);
// Blocks max_millis regardless of the wake descriptors (a fixed pause, during which
// pending input would otherwise end every wait at once); a signal may cut it short.
void idle_sleep(int max_millis);

}  // namespace dos
