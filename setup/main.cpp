// quorsetup: the store's configuration utility. It asks the sysop for the store's
// settings on the local text screen and writes the store's configuration file:
// `quorsetup [FILE]`, FILE (default QUORVAL.CNF) offered as the file to write, its
// values, when it exists, as the answers offered.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "setup/console.h"
#include "setup/setup_dialogue.h"

namespace {

// A hang-up or a kill must still give the terminal back in its normal state.
void leave_on_signal(int sig) {
    setup::console_restore_terminal();
    _exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT}) std::signal(sig, leave_on_signal);
    // A file size limit makes the write fail (and the old file stay) instead of ending us.
    std::signal(SIGXFSZ, SIG_IGN);
    std::atexit(setup::console_close);
    return setup::setup_main(argc, argv);
}
