// The multitasker stand-in: an idle door blocks until the caller's line or the local
// keyboard has something, or a short time-out passes. Never a spin.
#pragma once

namespace dos {

// Descriptors that end an idle wait when readable (the terminal, the serial wake-up).
void add_wake_fd(int fd);
void remove_wake_fd(int fd);
// Called at the start of every idle wait or sleep: a layer that holds output back for
// larger writes (the serial line) sends it now, before the door blocks.
using IdleHook = void (*)();
void add_idle_hook(IdleHook hook);
// Blocks up to max_millis or until a wake descriptor is readable.
void idle_wait(int max_millis);
// Blocks max_millis regardless of the wake descriptors (a fixed pause, during which
// pending input would otherwise end every wait at once); a signal may cut it short.
void idle_sleep(int max_millis);

}  // namespace dos
