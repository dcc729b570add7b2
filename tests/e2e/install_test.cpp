// The installation: the build installed into a temporary DESTDIR (as `make install`
// does), every file where the guides say, the man pages rendered by man, and the
// installed door run headless on the installed sample board with a caller on a pty,
// down to a Zmodem download through the installed PKZIP.exe and DSZ.com.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string prefix = "/opt/quorval-test";

struct Installed {
    qtest::TempDir destdir;
    std::string install_output;
    int install_code = -1;
    Installed() {
        std::string build = fs::path(TOOLS_DIR).parent_path().string();
        install_code =
            qtest::run_program({"cmake", "--install", build, "--prefix", prefix}, destdir.path(),
                               &install_output, 60000, {{"DESTDIR", destdir.path()}});
    }
    std::string path(const std::string& rel) const { return destdir.path() + prefix + "/" + rel; }
};

bool executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

TEST(Install, FilesWhereTheGuidesSay) {
    Installed in;
    ASSERT_EQ(in.install_code, 0) << in.install_output;
    for (const char* program :
         {"bin/quorval", "bin/quorsetup", "bin/quorval-orders", "libexec/quorval/PKZIP.exe",
          "libexec/quorval/DSZ.com", "share/doc/quorval/launch/inetd-door.sh"})
        EXPECT_TRUE(executable(in.path(program))) << program;
    for (const char* doc : {"share/doc/quorval/README.md", "share/doc/quorval/host-files.md",
                            "share/doc/quorval/launch.md", "share/doc/quorval/config-file.md",
                            "share/doc/quorval/sample-board/C/PCB/PCBOARD.DAT",
                            "share/doc/quorval/sample-board/C/QUORVAL/QUORVAL.CNF"})
        EXPECT_TRUE(qtest::file_exists(in.path(doc))) << doc;
    // Nothing lands outside the prefix.
    for (const auto& entry : fs::directory_iterator(in.destdir.path()))
        EXPECT_EQ(entry.path().filename(), "opt") << entry.path();
}

TEST(Install, ManPagesRender) {
    Installed in;
    ASSERT_EQ(in.install_code, 0) << in.install_output;
    for (const auto& [page, name] : std::vector<std::pair<std::string, std::string>>{
             {"quorval.1", "quorval - mail-order store door"},
             {"quorsetup.1", "quorsetup - write the configuration file"},
             {"quorval-orders.1",
              "quorval-orders - the sysop's desk for the store's card orders"}}) {
        std::string out;
        int code = qtest::run_program(
            {"man", "--warnings", "-l", in.path("share/man/man1/" + page)}, in.destdir.path(), &out,
            30000, {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}});
        EXPECT_EQ(code, 0) << out;
        EXPECT_NE(out.find(name), std::string::npos) << out;
        EXPECT_NE(out.find("SEE ALSO"), std::string::npos) << out;
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;  // groff's complaints
    }
}

TEST(Install, InstalledDoorRunsTheSampleBoard) {
    Installed in;
    ASSERT_EQ(in.install_code, 0) << in.install_output;
    qtest::TempDir run;
    fs::copy(in.path("share/doc/quorval/sample-board"), run.path(), fs::copy_options::recursive);
    // The store's utility directory: the installed helpers (line 14 of the sample's file).
    std::string cnf = run.read("C/QUORVAL/QUORVAL.CNF");
    const std::string util = "C:\\QUORVAL\\UTIL\r\n";
    ASSERT_NE(cnf.find(util), std::string::npos);
    cnf.replace(cnf.find(util), util.size(), in.path("libexec/quorval") + "\r\n");
    run.write("C/QUORVAL/QUORVAL.CNF", cnf);
    qtest::HostRecord sys = qtest::default_pcboard_sys();
    sys.text(84, 25, "JOHN DOE").int16(23, 1);
    run.write("C/PCB/PCBOARD.SYS", sys.bytes());
    run.mkdir("caller");

    qtest::CallerPty caller;
    caller.start({in.path("bin/quorval"), "QUORVAL.CNF", "C:\\PCB"}, run.file("C/QUORVAL"),
                 {{"DOOR_DRIVE_C", run.file("C")}});
    bool ok = true;
    auto at = [&](const std::string& text, const std::string& keys) {
        if (!ok) return;
        ok = caller.wait_for(text, 20000);
        EXPECT_TRUE(ok) << "waiting for [" << text << "]\n"
                        << caller.screen() << caller.console_output();
        if (ok) caller.send(keys);
    };
    at("Press (Enter) to continue:", "\r");
    at("Do you need help?", "n\r");
    at("Enter the Department #", "2\r");
    at("Press (Enter) to continue:", "\r");
    at("Enter your Choice >", "3\r");
    at("Enter your Choice:", "z\r");
    at("file name is ORDER2.ZIP", "");
    at("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(
        caller.wait_for_output("**\x18"
                               "B00",
                               15000))
        << caller.screen();
    EXPECT_EQ(caller.run_on_line({"rz", "-y"}, run.file("caller"), 60000), 0)
        << caller.console_output();
    for (int tries = 0; tries < 8 && !caller.wait_for("Enter your Choice >", 2000); ++tries)
        caller.send("\r");
    caller.send("q\r");
    at("Enter the Department #", "q\r");
    EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    std::string listing;
    EXPECT_EQ(
        qtest::run_program({"unzip", "-l", run.file("caller/ORDER2.ZIP")}, run.path(), &listing), 0)
        << listing;
    EXPECT_NE(listing.find("ORDER.FRM"), std::string::npos) << listing;
}

}  // namespace
