#include "tests/support/bbs_handover.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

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
