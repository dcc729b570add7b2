// Starting a program the door does not wait on (the order notice): its arguments as
// given, no shell; only descriptors 0 to 2, the first two on /dev/null; a session and
// process group of its own; not the door's child once started; and the EXEC codes when
// it cannot start.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/exec.h"
#include "tests/support/temp_dir.h"

namespace {

// Waits up to 10 s for a file to appear; its text, or empty.
std::string wait_for_file(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        std::string text = qtest::read_file(path);
        if (!text.empty()) return text;
        ::poll(nullptr, 0, 10);
    }
    return "";
}

std::set<int> open_descriptors(int pid) {
    std::set<int> fds;
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return fds;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') fds.insert(std::stoi(e->d_name));
    ::closedir(d);
    return fds;
}

std::string link_of(int pid, int fd) {
    char buf[512];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(),
                           buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Fields 4 to 6 of /proc/PID/stat: parent, process group, session.
std::vector<long> parent_group_session(int pid) {
    std::string stat = qtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, sid = 0;
    in >> state >> ppid >> pgrp >> sid;
    return {ppid, pgrp, sid};
}

TEST(StartDetached, TheProgramGetsItsArgumentsAndNothingOfTheDoor) {
    qtest::TempDir dir;
    const std::string script = dir.file("notice.sh");
    qtest::write_file(script,
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$$\" \"$#\" \"$1\" \"$2\" > \"$0.tmp\"\n"
                      "mv \"$0.tmp\" \"$0.args\"\n"
                      "exec sleep 30\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // A descriptor of the door's that a child would inherit if nothing closed it.
    int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);

    ASSERT_EQ(dos::start_detached(script, {"2", "/a b/ccorder.dat;$(x)"}, 5000), 0);
    ::close(leak);
    std::istringstream args(wait_for_file(script + ".args"));
    int pid = 0;
    std::string count, first, second;
    args >> pid >> count;
    args.ignore();
    std::getline(args, first);
    std::getline(args, second);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(count, "2");
    EXPECT_EQ(first, "2");
    EXPECT_EQ(second, "/a b/ccorder.dat;$(x)");

    // The shell has become sleep by now (or soon): wait for its exec.
    for (int i = 0;
         i < 500 && qtest::read_file("/proc/" + std::to_string(pid) + "/comm") != "sleep\n"; ++i)
        ::poll(nullptr, 0, 10);
    EXPECT_EQ(open_descriptors(pid), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(link_of(pid, 0), "/dev/null");
    EXPECT_EQ(link_of(pid, 1), "/dev/null");
    std::vector<long> pgs = parent_group_session(pid);
    EXPECT_NE(pgs[0], ::getpid()) << "still the door's child";
    EXPECT_EQ(pgs[1], pid) << "not in a process group of its own";
    EXPECT_EQ(pgs[2], pid) << "not in a session of its own";
    ::kill(pid, SIGKILL);
}

TEST(StartDetached, AProgramThatCannotStartGivesTheExecCode) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("plain.txt"), "not a program\n");
    ::chmod(dir.file("plain.txt").c_str(), 0644);
    qtest::write_file(dir.file("bad"),
                      "\x7f"
                      "ELF garbage");
    ::chmod(dir.file("bad").c_str(), 0755);
    struct Case {
        std::string path;
        std::uint16_t code;
    } cases[] = {{dir.file("missing"), 2},
                 {dir.file("plain.txt"), 5},
                 {dir.path(), 5},
                 {dir.file("bad"), 11}};
    for (const Case& c : cases)
        EXPECT_EQ(dos::start_detached(c.path, {"1", "x"}, 5000), c.code) << c.path;
}

}  // namespace
