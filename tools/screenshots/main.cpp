// screen_tour: the door itself on a scripted call, headless, taking a picture of the
// local screen at each stop of the tour. Command line: OUT_DIR, then the door's own
// (QUORVAL.CNF SYSTEM_DIR LOCAL), run in the store's directory as the board runs it.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "doorkit/host/door_startup.h"
#include "store/session_flow.h"
#include "tools/screenshots/tour.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: screen_tour OUT_DIR QUORVAL.CNF SYSTEM_DIR LOCAL\n");
        return 2;
    }
    // The headless screen: nothing is drawn on a terminal and no key comes from one.
    setenv("DOOR_CONSOLE", "none", 1);
    screenshots::start_tour(argv[1]);
    std::vector<const char*> door_argv{argv[0]};
    for (int i = 2; i < argc; ++i) door_argv.push_back(argv[i]);
    init_door_program(static_cast<int>(door_argv.size()), door_argv.data());
    store_main();
}
