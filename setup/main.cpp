// quorsetup: the store's configuration utility. It asks the sysop for the store's
// settings on the local text screen and writes the store's configuration file:
// `quorsetup [FILE]`, FILE (default QUORVAL.CNF) offered as the file to write, its
// values, when it exists, as the answers offered. --help and --version answer at once,
// before the terminal is touched; any other word starting with "-" is refused, so that
// no option is ever taken for a file name.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "setup/console.h"
#include "setup/setup_dialogue.h"

namespace {

constexpr std::string_view kVersion = "quorsetup 3.6\n";

constexpr std::string_view kUsage =
    "Usage: quorsetup [CONFIG_FILE]\n"
    "       quorsetup --help | --version\n";

constexpr std::string_view kHelp =
    "\n"
    "Asks for the Quorval store's settings on this terminal (80x24 or larger) and\n"
    "writes the store's configuration file, which quorval reads as its first\n"
    "parameter. CONFIG_FILE (default QUORVAL.CNF) is offered as the file to write;\n"
    "when it exists, its values are offered as the answers.\n"
    "\n"
    "Environment:\n"
    "  DOOR_DRIVE_C ... _Z     the host directory a DOS drive letter stands for\n"
    "  TERM                    the terminal the dialogue is drawn on\n";

// --help, --version or a refused option: true with *status set when the program ends
// here.
bool answered_at_once(int argc, char** argv, int* status) {
    if (argc != 2 || argv[1][0] != '-') return false;
    const std::string_view word(argv[1]);
    if (word == "--help" || word == "-h") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
        *status = 0;
    } else if (word == "--version") {
        std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
        *status = 0;
    } else {
        std::fprintf(stderr, "quorsetup: unknown option %s\n", argv[1]);
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
        *status = 1;
    }
    return true;
}

// A hang-up or a kill must still give the terminal back in its normal state.
void leave_on_signal(int sig) {
    setup::console_restore_terminal();
    _exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = 0; answered_at_once(argc, argv, &status)) return status;
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT}) std::signal(sig, leave_on_signal);
    // A file size limit makes the write fail (and the old file stay) instead of ending us.
    std::signal(SIGXFSZ, SIG_IGN);
    std::atexit(setup::console_close);
    return setup::setup_main(argc, argv);
}
