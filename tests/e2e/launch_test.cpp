// The launch recipes of docs/launch.md end to end: each start script in docs/launch/
// is run by a small stand-in for the BBS that hands the caller over its way (PCBOARD.SYS
// and a pty on stdio; DOOR32.SYS and an inherited telnet socket; DOOR.SYS and stdio on
// pipes; an inetd-style TCP service), on a copy of the sample board. The caller strips
// telnet commands, so the tests hold whether or not the door negotiates telnet. Also the
// store over DOOR32.SYS with a socket from the first screen to a card order.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bbs_handover.h"
#include "tests/support/host_fixture.h"
#include "tests/support/line_caller.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string scripts = std::string(SOURCE_DIR) + "/docs/launch/";

// A copy of the sample board: C:\ is root/C, the store in C:\QUORVAL, PCBoard's files in
// C:\PCB; node directories are made beside it.
struct SampleBoard {
    qtest::TempDir root;
    SampleBoard() {
        fs::copy(std::string(SOURCE_DIR) + "/demo/board", root.path(), fs::copy_options::recursive);
    }
    std::string drive() const { return root.file("C"); }
    std::string store() const { return root.file("C/QUORVAL"); }
    qtest::EnvList env() const {
        return {{"QUORVAL", QUORVAL_BIN},
                {"STORE_DIR", store()},
                {"DOOR_DRIVE_C", drive()},
                {"TMPDIR", root.path()}};
    }
};

// The DOOR32.SYS of a telnet call (comm type 2) with the socket handle given.
std::string door32_sys(const std::string& handle, const std::string& name, int node) {
    return qtest::door32_sys("2", handle, "\r\n", "Stand-in BBS 1.0", "45", std::to_string(node),
                             name, "Alias");
}

// A caller's telnet connection as the BBS has taken it: the caller's end and the line's
// (-1 when the connection was not taken).
std::pair<int, int> telnet_connection() {
    int port = 0;
    int listener = qtest::tcp_listen(&port);
    int client = qtest::tcp_connect(port);
    int line = qtest::tcp_accept(listener);
    close(listener);
    return {client, line};
}

// A call that the BBS stand-in hands over on a telnet connection: the start script runs
// with the line on each descriptor of line_fds, the caller on the connection's other end.
struct TelnetCall {
    std::pair<int, int> ends = telnet_connection();  // the caller's, the line's
    bool connected = ends.second >= 0;
    qtest::Launched bbs;
    qtest::LineCaller caller;

    TelnetCall(const SampleBoard& board, const std::vector<std::string>& script,
               const std::vector<int>& line_fds)
        : bbs(script, board.store(), board.env(), line_on(line_fds, ends.second)) {
        if (connected) close(ends.second);
        caller.attach(ends.first, ends.first);
    }
    static std::vector<qtest::FdMap> line_on(const std::vector<int>& fds, int line) {
        std::vector<qtest::FdMap> out;
        for (int fd : fds) out.push_back({fd, line});
        return out;
    }
};

// The caller's keys, each sent once its prompt has come; after the first miss the rest
// of the script is skipped (the failure shows the screen).
struct Script {
    qtest::LineCaller& caller;
    bool ok = true;
    // Waits for text on the screen, then types keys.
    void at(const std::string& text, const std::string& keys) {
        if (!ok) return;
        ok = caller.wait_for(text, 20000);
        EXPECT_TRUE(ok) << "waiting for [" << text << "]\n" << caller.screen();
        send(keys);
    }
    // Waits for bytes the door sent since the last keys (a prompt already on the screen
    // in an earlier list), then types keys.
    void after(const std::string& bytes, const std::string& keys) {
        if (!ok) return;
        ok = caller.wait_for_data(bytes, 20000);
        EXPECT_TRUE(ok) << "waiting for [" << bytes << "]\n" << caller.screen();
        send(keys);
    }
    void send(const std::string& keys) {
        if (!ok || keys.empty()) return;
        caller.clear_data();
        caller.send(keys);
    }
};

// The caller's way through the sample store: the title, no help, the Books department,
// the store left from there. The closing screen ends the call with exit code 0.
void visit_and_leave(qtest::LineCaller& c) {
    Script s{c};
    s.at("Press (Enter) to continue:", "\r");
    s.at("Do you need help?", "n\r");
    s.at("Enter the Department #", "3\r");
    s.at("BOOKS & MANUALS", "");
    s.at("Press (Enter) to continue:", "\r");
    s.at("Enter your Choice >", "q\r");
    s.at("Enter the Department #", "q\r");
}

TEST(Launch, ScriptsAreTheOnesTheGuideShows) {
    std::string guide = qtest::read_file(std::string(SOURCE_DIR) + "/docs/launch.md");
    for (const char* name :
         {"pcboard-pty.sh", "door32-socket.sh", "doorsys-stdio.sh", "inetd-door.sh"}) {
        std::string script = qtest::read_file(scripts + name);
        ASSERT_FALSE(script.empty()) << name;
        EXPECT_NE(guide.find(script), std::string::npos) << name << " differs from docs/launch.md";
    }
}

TEST(Launch, PcboardSysWithTheCallerOnAPty) {
    SampleBoard board;
    qtest::HostRecord sys = qtest::default_pcboard_sys();
    sys.text(84, 25, "JOHN DOE").text(25, 15, "JOHN").int16(23, 1);
    qtest::write_file(board.root.file("C/PCB/PCBOARD.SYS"), sys.bytes());
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    qtest::Launched bbs({"/bin/sh", scripts + "pcboard-pty.sh", board.root.file("C/PCB")},
                        board.store(), board.env(), {{0, slave}, {1, slave}}, true);
    close(slave);
    qtest::LineCaller caller;
    caller.attach(master, master);
    visit_and_leave(caller);
    EXPECT_EQ(bbs.wait_exit(), 0) << bbs.output();
    // A normal end writes PCBOARD.SYS back with the caller still in it.
    qtest::HostRecord after(qtest::read_file(board.root.file("C/PCB/PCBOARD.SYS")));
    ASSERT_EQ(after.bytes().size(), 128u);
    EXPECT_EQ(after.get_text(84, 25), "JOHN DOE" + std::string(17, ' '));
}

TEST(Launch, Door32SysWithAnInheritedTelnetSocket) {
    SampleBoard board;
    board.root.write("node2/DOOR32.SYS", door32_sys("5", "Mary Roe", 2));
    TelnetCall call(board, {"/bin/sh", scripts + "door32-socket.sh", board.root.file("node2")},
                    {5});
    ASSERT_TRUE(call.connected);
    visit_and_leave(call.caller);
    EXPECT_EQ(call.bbs.wait_exit(), 0) << call.bbs.output();
    // The drop file is left as the BBS wrote it, and no PCBoard file appears.
    EXPECT_EQ(board.root.read("node2/DOOR32.SYS"), door32_sys("5", "Mary Roe", 2));
    EXPECT_FALSE(board.root.exists("node2/PCBOARD.SYS"));
    EXPECT_EQ(qtest::read_file(board.root.file("C/PCB/MAIN/USERS")),
              qtest::read_file(std::string(SOURCE_DIR) + "/demo/board/C/PCB/MAIN/USERS"));
}

TEST(Launch, DoorSysWithTheCallerOnStdio) {
    SampleBoard board;
    board.root.write("node3/door.sys", qtest::door_sys("COM1:", "\r\n", "Ann Lantern", "YYYY"));
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    qtest::Launched bbs({"/bin/sh", scripts + "doorsys-stdio.sh", board.root.file("node3")},
                        board.store(), board.env(), {{0, to_door[0]}, {1, from_door[1]}});
    close(to_door[0]);
    close(from_door[1]);
    qtest::LineCaller caller;
    caller.attach(from_door[0], to_door[1]);
    visit_and_leave(caller);
    EXPECT_EQ(bbs.wait_exit(), 0) << bbs.output();
    EXPECT_FALSE(board.root.exists("node3/PCBOARD.SYS"));
}

TEST(Launch, InetdStyleTcpService) {
    SampleBoard board;
    // The stand-in for inetd: one connection, the script on it as stdin and stdout.
    TelnetCall call(board, {"/bin/sh", scripts + "inetd-door.sh"}, {0, 1});
    ASSERT_TRUE(call.connected);
    ASSERT_TRUE(call.caller.wait_for("Press (Enter) to continue:", 20000)) << call.caller.screen();
    visit_and_leave(call.caller);
    EXPECT_EQ(call.bbs.wait_exit(), 0) << call.bbs.output();
    // The guest's node directory goes with the call.
    for (const auto& entry : fs::directory_iterator(board.root.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("quorval-node.", 0), std::string::npos)
            << entry.path();
}

// The store over DOOR32.SYS with a socket: first screen to a card order in the
// Hardware Corner, the record in its ccorder.dat and the caller log's line.
TEST(Launch, CardOrderOverDoor32Socket) {
    SampleBoard board;
    board.root.write("node1/DOOR32.SYS", door32_sys("6", "Pat Buyer", 1));
    TelnetCall call(board, {"/bin/sh", scripts + "door32-socket.sh", board.root.file("node1")},
                    {6});
    ASSERT_TRUE(call.connected);
    Script s{call.caller};
    const std::string card = "4111-2222-3333-4444";
    s.at("Press (Enter) to continue:", "\r");
    s.at("Do you need help?", "n\r");
    s.at("Enter the Department #", "1\r");
    s.at("HARDWARE CORNER", "");
    s.at("Press (Enter) to continue:", "\r");
    s.at("Enter your Choice >", "5\r");
    s.at("The following questions MUST be answered", "");
    s.at("Press (Enter) to continue:", "\r");
    s.at("Enter your name as it appears on the credit card", "Pat Q Buyer\r");
    s.at("Street address", "1 Mill Street\r");
    s.after("City, state and ZIP code", "Millbrook VT 05751\r");
    s.after("Country", "United States\r");
    s.after("Voice Telephone Number:", "802-555-0199\r");
    s.after("What card are you using", "Visa\r");
    s.after("(MMYY) : ", "0927\r");
    s.after("(NNNN-NNNN-NNNN-NNNN) : ", card + "\r");
    s.after("Reenter your number for verification : ", card + "\r");
    s.at("Enter the line number to edit or enter Q to accept", "q\r");
    s.at("Do you agree with the above ?", "\r");
    s.at("Is all of the above correct ?", "y\r");
    s.at("Would you like to place an order? (Y/n)", "\r");
    s.at("Enter your choice >", "3\r");
    s.at("Enter product Name or Number:", "MODEM-14400\r");
    s.at("Is this correct?", "\r");
    s.after("Enter Quantity:", "2\r");
    s.after("Enter Price of item: ", "199.95\r");
    s.at("Enter your choice >", "q\r");
    s.at("(y/N)", "\r");
    s.at("Do you want to create this order now? (Y/n)", "\r");
    s.at("Thank you for your order!!!", "");
    s.at("Press (Enter) to continue:", "\r");
    s.at("Enter the Department #", "q\r");  // a finished order leads back here
    EXPECT_EQ(call.bbs.wait_exit(), 0) << call.bbs.output();

    std::string orders = qtest::read_file(board.root.file("C/QUORVAL/HARDWARE/ccorder.dat"));
    EXPECT_EQ(orders.rfind("Pat Q Buyer\r\n1 Mill Street\r\n", 0), 0u) << orders;
    EXPECT_NE(orders.find("Product No: MODEM-14400,  Qty: 2,  Price: 199.95"), std::string::npos)
        << orders;
    // The caller log of a drop-file call is CALLER<node> in the store's directory.
    std::string log = qtest::read_file(board.root.file("C/QUORVAL/CALLER1"));
    EXPECT_NE(log.find("      Pat Buyer Entered a Credit Card Order"), std::string::npos) << log;
}

}  // namespace
