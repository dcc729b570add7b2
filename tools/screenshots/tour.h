// The scripted call that `make screenshots` runs on the demo board: the stops of a short
// tour of the store, each known by a text on the local screen, with the picture taken
// there and the keys the sysop then types. The tour runs inside the door's own key wait:
// an idle hook sees the door waiting, takes the picture and types the next keys.
#pragma once

#include <string>

#include "platform/dos/system.h"

namespace screenshots {

// The moment the clock shows throughout the tour, so the status line's time and the
// minutes used are the same on every run.
constexpr dos::DateTime kTourMoment = {2026, 12, 22, 19, 45, 0, 0};

// Sets the clock and hooks the tour into the door's idle waits and its end; pictures are
// written to out_dir (an existing directory). The program ends with 3 when the door ends
// before the last stop or a stop's text does not show within the time-out.
void start_tour(const std::string& out_dir);

}  // namespace screenshots
