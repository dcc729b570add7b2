// How a call ends: the one place that says why (on the screens and in the caller log)
// and raises exit_pending, the end signals that become such an end, and the wait step
// with which the kit and the store look whether the call still lasts.
#pragma once

enum class CallEnd {
    carrier_lost,      // "Carrier Lost ...", to ordinary and new callers only
    keyboard_timeout,  // "Keyboard Time Expired!"
    time_limit,        // "Time Limit Exceeded!"
    sysop_disconnect,  // "Automatic Disconnect Completed!": the sysop's key or SIGTERM
};

// Ends the call for reason: exit_pending, then a new line and the reason shown and
// logged. A call that is already ending keeps its first reason and shows nothing more.
void end_call(CallEnd reason);

// SIGHUP (carrier lost) and SIGTERM (an automatic disconnect) that arrived since the
// last look end the call here, at the kit's next check, so that the host files are
// still written back.
void take_end_signals();

// One look of a wait that is not the key wait (another node's lock, a busy file, a
// helper program): carrier, the end signals and the time limit. True while the call
// lasts.
bool call_lasts();
