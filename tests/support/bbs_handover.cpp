#include "tests/support/bbs_handover.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace qtest {
namespace {

constexpr int kSighupToSigtermMillis = 5000;  // Synchronet's pause between the two
constexpr int kConnectBackMillis = 15000;

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

}  // namespace

std::string drop_lines(const std::vector<std::string>& lines, const std::string& end) {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
}

std::vector<std::string> store_args(const std::string& line) {
    std::vector<std::string> args = {"QUORVAL.CNF", "{drop}"};
    if (!line.empty()) args.insert(args.begin(), {"--line", line});
    return args;
}

std::string door32_sys(const std::string& type, const std::string& handle, const std::string& end,
                       const std::string& software, const std::string& minutes,
                       const std::string& node, const std::string& name, const std::string& alias) {
    return drop_lines({type, handle, "38400", software, "7", name, alias, "30", minutes, "1", node},
                      end);
}

std::string door_sys(const std::string& port, const std::string& end, const std::string& name,
                     const std::string& switches) {
    std::vector<std::string> l = {port,
                                  "38400",
                                  "8",
                                  "3",
                                  "38400",
                                  std::string(1, switches.at(0)),
                                  std::string(1, switches.at(1)),
                                  std::string(1, switches.at(2)),
                                  std::string(1, switches.at(3)),
                                  name,
                                  "Millbrook, VT",
                                  "802 555-0101",
                                  "802 555-0102",
                                  "SECRET",
                                  "30",
                                  "12",
                                  "12/20/26",
                                  "2700",
                                  "45",
                                  "GR",
                                  "24",
                                  "N"};
    l.resize(52);
    l[25] = "7";
    return drop_lines(l, end);
}

namespace {
const std::vector<std::string> kArgs = store_args();
std::vector<std::string> with_line(const std::string& line) {
    return store_args(line);
}
}  // namespace

// The BBSes, each handing over as it does for a native door.
const std::vector<BbsStart>& known_bbses() {
    static const std::vector<BbsStart> bbses = {
        // Synchronet, "standard I/O": a pty sized to the caller, stdio and controlling
        // terminal, standard error to its log; DOOR32.SYS in lower case with LF ends.
        {"Synchronet",
         Handover::pty_session,
         "door32.sys",
         door32_sys("0", "-1", "\n", "Synchronet BBS for Linux Version 3.20"),
         kArgs,
         HangUp::sighup_then_term,
         false,
         40,
         5,
         {{"TERM", "ansi-bbs"}}},
        // Synchronet, "socket": the caller's socket inherited, its number on line 2.
        {"SynchronetSocket",
         Handover::inherited_socket,
         "door32.sys",
         door32_sys("2", "{fd}", "\n", "Synchronet BBS for Linux Version 3.20"),
         kArgs,
         HangUp::close_line,
         false,
         0,
         7,
         {}},
        // ENiGMA½, io: stdio: a pty at the caller's size, closed at the hang-up.
        {"Enigma",
         Handover::pty_session,
         "DOOR32.SYS",
         door32_sys("0", "0", "\r\n", "ENiGMA 0.0.14"),
         kArgs,
         HangUp::close_line,
         true,
         25,
         5,
         {{"TERM", "ansi"}}},
        // ENiGMA½, io: socket: the door connects to the port ENiGMA½ listens on.
        {"EnigmaSocket",
         Handover::tcp_connect_back,
         "DOOR32.SYS",
         door32_sys("0", "0", "\r\n", "ENiGMA 0.0.14"),
         with_line("tcp:127.0.0.1:{port}"),
         HangUp::close_line,
         false,
         0,
         5,
         {}},
        // WWIV on Linux: forkpty at 80x25; comm type 0 with the BBS's own socket number.
        {"Wwiv",
         Handover::pty_session,
         "DOOR32.SYS",
         door32_sys("0", "9", "\r\n", "WWIV 5.9"),
         kArgs,
         HangUp::close_line,
         true,
         25,
         5,
         {}},
        // Mystic on Linux: menu command D3, DOOR32.SYS comm type 2 whose handle (%0) is 1 on
        // Unix, the door on a pty as its standard I/O.
        {"Mystic",
         Handover::pty_session,
         "door32.sys",
         door32_sys("2", "1", "\r\n", "Mystic 1.12 A48"),
         kArgs,
         HangUp::close_line,
         true,
         25,
         5,
         {}},
        // Magicka in its STDIO mode: a pty, and the number of a socket the door does not have.
        {"Magicka",
         Handover::pty_session,
         "door32.sys",
         door32_sys("2", "7", "\r\n", "Magicka BBS"),
         kArgs,
         HangUp::close_line,
         true,
         25,
         5,
         {}},
        // Talisman: a script given the socket as an argument, passed on by --line.
        {"Talisman",
         Handover::inherited_socket,
         "door32.sys",
         door32_sys("2", "{fd}", "\r\n", "Talisman BBS"),
         with_line("fd:{fd}"),
         HangUp::close_line,
         false,
         0,
         8,
         {}},
        // Maximus NG, xtern_door32: door32.sys in the node's temp directory, the caller's
        // socket inherited and named on line 2, standard I/O left as it was.
        {"MaximusNg",
         Handover::inherited_socket,
         "door32.sys",
         door32_sys("2", "{fd}", "\r\n", "Maximus NG"),
         kArgs,
         HangUp::close_line,
         false,
         0,
         9,
         {}},
        // x84: a pty with TERM, LINES and COLUMNS; DOOR.SYS with "COM1:".
        {"X84",
         Handover::pty_session,
         "DOOR.SYS",
         door_sys("COM1:"),
         kArgs,
         HangUp::sighup,
         true,
         25,
         5,
         {{"TERM", "xterm-256color"}, {"LINES", "25"}, {"COLUMNS", "80"}}},
        // An inetd-style service: the TCP connection as standard I/O, DOOR32.SYS with handle 0.
        {"InetdSocket",
         Handover::socket_stdio,
         "DOOR32.SYS",
         door32_sys("2", "0", "\r\n", "inetd"),
         kArgs,
         HangUp::close_line,
         false,
         0,
         5,
         {}},
        // A BBS that writes DOOR.SYS's port as "COM1", no colon, on a pty of its own.
        {"DoorSysNoColon",
         Handover::pty_session,
         "DOOR.SYS",
         door_sys("COM1"),
         kArgs,
         HangUp::close_line,
         true,
         25,
         5,
         {}},
        // A BBS that writes DOOR.SYS COM0: (its "local") and runs the door on pipes.
        {"DoorSysPipes",
         Handover::pipes,
         "DOOR.SYS",
         door_sys("COM0:", "\n"),
         kArgs,
         HangUp::close_line,
         false,
         0,
         5,
         {}},
    };
    return bbses;
}

void PrintTo(const BbsStart& start, std::ostream* os) {
    *os << start.bbs;
}

BbsStart bbs_start(const std::string& name) {
    for (const BbsStart& b : known_bbses())
        if (b.bbs == name) return b;
    throw std::invalid_argument("no BBS called " + name);
}

DemoBoardCopy::DemoBoardCopy(const std::string& source_dir) {
    std::filesystem::copy(source_dir + "/demo/board", root.path(),
                          std::filesystem::copy_options::recursive);
}

EnvList DemoBoardCopy::env() const {
    return {{"DOOR_DRIVE_C", drive()}, {"TMPDIR", root.path()}};
}

BbsDoor::BbsDoor(const BbsStart& start, const std::string& door_path, const std::string& cwd,
                 const std::string& node_dir, const EnvList& env)
    : start_(start) {
    std::filesystem::create_directories(node_dir);
    drop_path_ = node_dir + "/" + start.drop_name;

    int bbs_read = -1, bbs_write = -1;  // the BBS's (the caller's) ends
    int listener = -1, port = 0;
    std::vector<FdMap> fds;
    std::vector<int> door_ends;  // closed here once the door has its copies
    switch (start.handover) {
        case Handover::pty_session: {
            int master = -1, slave = -1;
            winsize size{};
            size.ws_row = static_cast<unsigned short>(start.rows);
            size.ws_col = start.rows > 0 ? 80 : 0;
            if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
            fds = {{0, slave}, {1, slave}};
            if (start.stderr_on_line) fds.push_back({2, slave});
            bbs_read = bbs_write = master;
            door_ends = {slave};
            break;
        }
        case Handover::inherited_socket:
        case Handover::socket_stdio: {
            listener = tcp_listen(&port);
            int client = tcp_connect(port);
            int line = tcp_accept(listener);
            close(listener);
            listener = -1;
            if (line < 0) {
                close(client);
                return;
            }
            if (start.handover == Handover::inherited_socket)
                fds = {{start.socket_fd, line}};
            else
                fds = {{0, line}, {1, line}};
            bbs_read = bbs_write = client;
            door_ends = {line};
            break;
        }
        case Handover::pipes: {
            int to_door[2], from_door[2];
            if (pipe2(to_door, O_CLOEXEC) != 0) return;
            if (pipe2(from_door, O_CLOEXEC) != 0) {
                close(to_door[0]);
                close(to_door[1]);
                return;
            }
            fds = {{0, to_door[0]}, {1, from_door[1]}};
            bbs_read = from_door[0];
            bbs_write = to_door[1];
            door_ends = {to_door[0], from_door[1]};
            break;
        }
        case Handover::tcp_connect_back:
            listener = tcp_listen(&port);
            break;
        case Handover::nothing:
            break;
    }

    auto fill = [&](std::string text) {
        text = replaced(std::move(text), "{fd}", std::to_string(start.socket_fd));
        text = replaced(std::move(text), "{port}", std::to_string(port));
        text = replaced(std::move(text), "{drop}", drop_path_);
        return replaced(std::move(text), "{node}", node_dir);
    };
    write_file(drop_path_, fill(start.drop_file));
    std::vector<std::string> argv = {door_path};
    for (const auto& a : start.args) argv.push_back(fill(a));

    SpawnOptions opt;
    opt.output = log_.create("quorval-bbs");
    opt.env = env;
    opt.env.insert(opt.env.end(), start.env.begin(), start.env.end());
    opt.fds = fds;
    opt.close_others = true;
    opt.controlling_tty = start.handover == Handover::pty_session;
    child_.adopt(spawn(argv, cwd, opt));
    close(opt.output);
    for (int fd : door_ends) close(fd);

    if (start.handover == Handover::tcp_connect_back) {
        int line = tcp_accept(listener, kConnectBackMillis);
        close(listener);
        if (line < 0) return;
        bbs_read = bbs_write = line;
    }
    if (bbs_read < 0) return;
    caller_.attach(bbs_read, bbs_write);
    connected_ = true;
}

BbsDoor::~BbsDoor() {
    caller_.hang_up();
    child_.kill();
}

void BbsDoor::hang_up() {
    hang_up(start_.hang_up);
}

void BbsDoor::hang_up(HangUp how) {
    switch (how) {
        case HangUp::close_line:
            caller_.hang_up();
            break;
        case HangUp::sighup:
            if (child_.pid() > 0) ::kill(child_.pid(), SIGHUP);
            break;
        case HangUp::sighup_then_term: {
            if (child_.pid() <= 0) break;
            ::kill(child_.pid(), SIGHUP);
            std::int64_t until = now_ms() + kSighupToSigtermMillis;
            while (now_ms() < until && running()) usleep(20000);
            if (running()) ::kill(child_.pid(), SIGTERM);
            break;
        }
    }
}

int BbsDoor::wait_exit(int timeout_ms) {
    return child_.wait_exit(timeout_ms);
}

bool BbsDoor::running() {
    return child_.running();
}

}  // namespace qtest
