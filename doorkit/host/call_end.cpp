// How a call ends. Owns the texts of the four reasons and the order in which an end
// is recorded: exit_pending first, so that nothing shown on the way out (a stalled
// line's own limits, the end signals) can end the call a second time.
#include "doorkit/host/call_end.h"

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/serial.h"
#include "platform/dos/faults.h"

void end_call(CallEnd reason) {
    if (door.exit_pending) return;
    door.exit_pending = true;
    switch (reason) {
        case CallEnd::carrier_lost:
            // Nobody is there to read it; only the callers the host counts get the line.
            if (door.caller_mode == '-' || door.caller_mode == 'N') {
                newline();
                show_and_log("Carrier Lost ...", true);
            }
            return;
        case CallEnd::keyboard_timeout:
            newline();
            show_and_log("Keyboard Time Expired!", true);
            return;
        case CallEnd::time_limit:
            newline();
            show_and_log("Time Limit Exceeded!", true);
            return;
        case CallEnd::sysop_disconnect:
            newline();
            show_and_log("Automatic Disconnect Completed!", true);
            return;
    }
}

void take_end_signals() {
    for (dos::EndSignal s = dos::take_end_signal(); s != dos::EndSignal::none;
         s = dos::take_end_signal()) {
        end_call(s == dos::EndSignal::carrier_lost ? CallEnd::carrier_lost
                                                   : CallEnd::sysop_disconnect);
    }
}

bool call_lasts() {
    check_carrier();
    time_limit_check();
    return !door.exit_pending;
}
