// The door started the way a BBS of today starts a native door, for tests that play one
// BBS per row: the drop file written as that BBS writes it (its line ends included), the
// caller handed over its way (a pty that is the door's standard I/O and controlling
// terminal, an inherited socket, the socket as standard I/O, pipes, or a listener the
// door connects back to), and the BBS's own way of hanging up. The caller's side is a
// LineCaller, so a row reads the screen whether or not the door speaks telnet.
#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/line_caller.h"
#include "tests/support/temp_dir.h"

namespace qtest {

enum class Handover {
    pty_session,       // a pty the BBS owns: standard I/O and the controlling terminal
    inherited_socket,  // the caller's TCP connection inherited as descriptor socket_fd
    socket_stdio,      // the TCP connection as standard input and output (inetd style)
    pipes,             // a pipe each way as standard input and output
    tcp_connect_back,  // the BBS listens on 127.0.0.1; the door connects ("{port}")
    nothing,           // no line at all: standard input /dev/null, output to the log
};

enum class HangUp {
    close_line,        // the BBS closes its side: the pty master, the socket, the pipes
    sighup,            // SIGHUP to the door, the line left open
    sighup_then_term,  // SIGHUP, then SIGTERM 5 seconds later if the door still runs
};

// One BBS's way of starting a door. In drop_file and args, "{fd}" stands for the
// inherited socket's number, "{port}" for the connect-back listener's port, "{drop}"
// for the drop file's path and "{node}" for the node directory.
struct BbsStart {
    std::string bbs;  // the row's name (letters and digits)
    Handover handover = Handover::pty_session;
    std::string drop_name;          // the drop file's name in the node directory ("door32.sys")
    std::string drop_file;          // its bytes as the BBS writes them
    std::vector<std::string> args;  // the door's command line after its path
    HangUp hang_up = HangUp::close_line;
    bool stderr_on_line = true;  // pty: standard error on the pty too (else the BBS's log)
    int rows = 25;               // the pty's window size as the BBS sets it (0: none)
    int socket_fd = 5;           // the descriptor number of an inherited socket
    EnvList env;                 // what the BBS adds to the door's environment
};

// Lines joined with the given line end (each line gets one, the last one too).
std::string drop_lines(const std::vector<std::string>& lines, const std::string& end);

// DOOR32.SYS as BBSes write it: comm type, handle ("{fd}" for the inherited socket), then
// a caller (Mary Roe, alias Mary, unless named) with the minutes left and node given.
std::string door32_sys(const std::string& type, const std::string& handle, const std::string& end,
                       const std::string& software = "Stand-in BBS 1.0",
                       const std::string& minutes = "45", const std::string& node = "1",
                       const std::string& name = "Mary Roe", const std::string& alias = "Mary");
// The 52-line DOOR.SYS of a caller (Ann Lantern unless named), with the given port on
// line 1; switches are lines 6 to 9, one letter each (screen, printer, page bell, caller
// alarm).
std::string door_sys(const std::string& port, const std::string& end = "\r\n",
                     const std::string& name = "Ann Lantern", const std::string& switches = "YNNY");
// The store's command line after the door's path: QUORVAL.CNF and the drop file, with
// --line first when line is given.
std::vector<std::string> store_args(const std::string& line = "");

// The BBSes of today, each with its drop file and its way of starting and hanging up a
// native door (Synchronet, SynchronetSocket, Enigma, EnigmaSocket, Wwiv, Mystic,
// Magicka, Talisman, MaximusNg, X84, InetdSocket, DoorSysNoColon, DoorSysPipes); a test
// takes the table whole or one row by name and changes what it needs (hang_up, rows, env).
const std::vector<BbsStart>& known_bbses();
BbsStart bbs_start(const std::string& name);  // throws for a name not in the table
// A row's name in test output.
void PrintTo(const BbsStart& start, std::ostream* os);

// A copy of the demo board (demo/board of the source tree): C:\ is drive(), the store in
// C:\QUORVAL, and node directories made beside it.
struct DemoBoardCopy {
    TempDir root;
    explicit DemoBoardCopy(const std::string& source_dir);
    std::string drive() const { return root.file("C"); }
    std::string store() const { return root.file("C/QUORVAL"); }
    // DOOR_DRIVE_C for the board, TMPDIR inside it.
    EnvList env() const;
};

// The door of one call started as start says; the caller is attached once the BBS has
// the connection (for a connect-back, once the door has connected).
class BbsDoor {
  public:
    BbsDoor(const BbsStart& start, const std::string& door_path, const std::string& cwd,
            const std::string& node_dir, const EnvList& env);
    ~BbsDoor();
    BbsDoor(const BbsDoor&) = delete;
    BbsDoor& operator=(const BbsDoor&) = delete;

    bool connected() const { return connected_; }  // false: the line never came up
    LineCaller& caller() { return caller_; }
    pid_t pid() const { return child_.pid(); }
    const std::string& drop_path() const { return drop_path_; }

    // The BBS's hang-up as start.hang_up says (or as given).
    void hang_up();
    void hang_up(HangUp how);
    // The door's end: exit code, 128+signal, or -1 on time-out (the door is then killed).
    int wait_exit(int timeout_ms = 20000);
    bool running();
    // What the door wrote to standard error and output off the line (the BBS's log).
    std::string output() const { return log_.read(); }

  private:
    BbsStart start_;
    std::string drop_path_;
    bool connected_ = false;
    OutputLog log_;
    Child child_;
    LineCaller caller_;
};

}  // namespace qtest
