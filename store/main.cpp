// quorval: the door program. The kit initialises in its fixed order, then the store's
// main sequence runs the call; every path ends in door_exit or the fatal path.
// --help and --version answer at once, before anything of a call is touched.
#include <string>
#include <string_view>

#include "doorkit/host/door_startup.h"
#include "doorkit/host/door_state.h"
#include "platform/dos/diagnostics.h"
#include "store/session_flow.h"

namespace {

// Answers a request for help or for the version when that is the sole argument, writing to
// standard output and returning 0 from main. Any other command line goes unchanged to
// init_door_program, and store_main runs the call once that has returned.
constexpr std::string_view kProductVersion = "quorval 3.6";

// Adjacent literals join into one string, so each line carries its own \n; leaving one out would
// run two lines of the help together.
constexpr std::string_view kHelp =
    "Usage: quorval [--line LINE] CONFIG_FILE SYSTEM_DIR [LOCAL]\n"
    "       quorval [--line LINE] --check CONFIG_FILE SYSTEM_DIR\n"
    "       quorval --help | --version\n"
    "\n"
    "The Quorvale Store, a door for PCBoard-style bulletin boards: one run serves one\n"
    "call. CONFIG_FILE is the store's configuration (written by quorsetup); SYSTEM_DIR\n"
    "holds the host's PCBOARD.SYS and PCBOARD.DAT, or a DOOR32.SYS or DOOR.SYS, or is\n"
    "that drop file. LOCAL runs the door for the sysop at this terminal. Exit code 0:\n"
    "the call ended; 99: a fatal error, described in $door.err in the current\n"
    "directory (and on standard error without a local screen). --line names the\n"
    "caller's line as DOOR_COM1 does; --check reports what a call would use and writes\n"
    "nothing (exit code 0: a call would start, 99: it would not).\n"
    "\n"
    "Environment:\n"
    "  DOOR_COM1, DOOR_COM2    the caller's line: a tty device, stdio, fd:N or\n"
    "                          tcp:HOST:PORT (unset: standard input and output)\n"
    "  DOOR_TELNET             auto (on for a TCP socket), on or off: speak telnet\n"
    "  DOOR_CHARSET            cp437 (the default) or utf8 for the caller's terminal\n"
    "  DOOR_DRIVE_C ... _Z     the host directory a DOS drive letter stands for\n"
    "  DOOR_LPT1 ...           the printer device or file for LPTn\n"
    "  DOOR_CONSOLE            none (no local screen), or the terminal device to use\n"
    "  DOOR_KEYBOARD_TIMEOUT   minutes before an idle drop-file caller is dropped (10)\n"
    "  KELDEBUG                ON writes a copy of the caller output to DEBUG<node>.OUT\n"
    "  COMSPEC                 the sysop's shell (else $SHELL, else /bin/sh)\n";

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program name, so 2 means exactly one argument. A switch with anything after
    // it, such as --help CONFIG_FILE, gives argc 3 and is left to init_door_program.
    if (argc == 2) {
        std::string_view word(argv[1]);
        // The short form -h is accepted as well, though the usage text lists only --help.
        if (word == "--help" || word == "-h") {
            dos::write_standard_output(kHelp);
            return 0;
        }
        if (word == "--version") {
            // A string_view cannot be appended to, so the line is built in a string that owns its
            // characters.
            std::string version(kProductVersion);
            version += " (door kit Tarvik ";
            version += kit_version;
            version += " of ";
            version += kit_date;
            version += ")\n";
            dos::write_standard_output(version);
            return 0;
        }
    }
    init_door_program(argc, argv);
    // There is no return statement after this call; should it come back, the language makes the
    // exit code 0.
    store_main();
}
