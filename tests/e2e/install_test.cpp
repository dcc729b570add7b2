// The installation: the build installed into a temporary DESTDIR for PREFIX=/usr (as
// `make install PREFIX=/usr` and the package do), every file where the guides say, no
// installed script, guide or man page naming another prefix, every man page rendered
// by man, the installed door run headless on the installed sample board as it is with a
// caller on a pty, down to a Zmodem download through the installed PKZIP.exe and
// DSZ.com; and the Debian package, whose programs are stripped and in which lintian
// finds no error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string prefix = "/usr";

std::string build_dir() {
    return fs::path(TOOLS_DIR).parent_path().string();
}

struct Installed {
    qtest::TempDir destdir;
    std::string install_output;
    int install_code = -1;
    Installed() {
        install_code = qtest::run_program({"cmake", "--install", build_dir(), "--prefix", prefix},
                                          destdir.path(), &install_output, 60000,
                                          {{"DESTDIR", destdir.path()}});
    }
    std::string path(const std::string& rel) const { return destdir.path() + prefix + "/" + rel; }
};

bool executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// A man page as installed (compressed) in plain roff.
std::string man_source(const std::string& path) {
    std::string text;
    EXPECT_EQ(qtest::run_program({"gzip", "-dc", path}, "/", &text), 0) << path;
    return text;
}

std::vector<std::string> man_pages(const Installed& in) {
    std::vector<std::string> pages;
    for (const auto& entry : fs::directory_iterator(in.path("share/man/man1")))
        pages.push_back(entry.path().string());
    return pages;
}

TEST(Install, FilesWhereTheGuidesSay) {
    Installed in;
    ASSERT_EQ(in.install_code, 0) << in.install_output;
    for (const char* program :
         {"bin/quorval", "bin/quorsetup", "bin/quorval-orders", "libexec/quorval/PKZIP.exe",
          "libexec/quorval/DSZ.com", "share/doc/quorval/launch/inetd-door.sh",
          "share/doc/quorval/launch/pcboard-pty.sh", "share/doc/quorval/launch/door32-socket.sh",
          "share/doc/quorval/launch/doorsys-stdio.sh"})
        EXPECT_TRUE(executable(in.path(program))) << program;
    for (const char* doc : {"share/doc/quorval/README.md", "share/doc/quorval/host-files.md",
                            "share/doc/quorval/launch.md", "share/doc/quorval/config-file.md",
                            "share/doc/quorval/multi-node.md", "share/doc/quorval/copyright",
                            "share/doc/quorval/changelog.gz", "share/man/man1/quorval.1.gz",
                            "share/man/man1/quorsetup.1.gz", "share/man/man1/quorval-orders.1.gz",
                            "share/doc/quorval/sample-board/C/PCB/PCBOARD.DAT",
                            "share/doc/quorval/sample-board/C/QUORVAL/QUORVAL.CNF"})
        EXPECT_TRUE(qtest::file_exists(in.path(doc))) << doc;
    // Nothing lands outside the prefix.
    for (const auto& entry : fs::directory_iterator(in.destdir.path()))
        EXPECT_EQ(entry.path().filename(), "usr") << entry.path();
}

// Every path of the installation a text names (bin/quorval, libexec/quorval,
// share/doc/quorval, share/man) lies under the prefix it was installed under; a guide
// may also speak of PREFIX in general.
TEST(Install, NothingInstalledNamesAnotherPrefix) {
    Installed in;
    ASSERT_EQ(in.install_code, 0) << in.install_output;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& entry : fs::recursive_directory_iterator(in.path("share/doc/quorval"))) {
        const std::string p = entry.path().string();
        if (p.find("/sample-board/") != std::string::npos || !entry.is_regular_file()) continue;
        if (entry.path().extension() == ".gz") continue;
        texts.emplace_back(p, qtest::read_file(p));
    }
    for (const std::string& page : man_pages(in)) texts.emplace_back(page, man_source(page));
    ASSERT_GE(texts.size(), 13u);  // 5 guides, 4 scripts, the copyright, 3 man pages

    const std::regex installed_path(
        R"((\$?PREFIX|(?:/[A-Za-z0-9_.-]+)*)/(bin/quorval|libexec/quorval|share/doc/quorval|share/man)\b)");
    const std::set<std::string> allowed = {prefix, "$PREFIX", "PREFIX"};
    int named = 0;
    for (const auto& [file, text] : texts) {
        for (std::sregex_iterator m(text.begin(), text.end(), installed_path), end; m != end; ++m) {
            ++named;
            EXPECT_TRUE(allowed.count((*m)[1].str())) << file << " names " << m->str();
        }
        EXPECT_EQ(text.find("/usr/local/"), std::string::npos) << file;
    }
    EXPECT_GE(named, 15);  // the scripts' door, inetd's and systemd's lines, the man pages
    // The start scripts run the installed door by default.
    EXPECT_NE(qtest::read_file(in.path("share/doc/quorval/launch/inetd-door.sh"))
                  .find("QUORVAL=${QUORVAL:-/usr/bin/quorval}"),
              std::string::npos);
}

TEST(Install, ManPagesRender) {
    Installed in;
    ASSERT_EQ(in.install_code, 0) << in.install_output;
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"quorval.1.gz", {"quorval - mail-order store door", "/usr/libexec/quorval/PKZIP.exe"}},
        {"quorsetup.1.gz",
         {"quorsetup - write the configuration file", "quorsetup [CONFIG_FILE]",
          "quorsetup --help | --version"}},
        {"quorval-orders.1.gz", {"quorval-orders - the sysop's desk for the store's card orders"}},
    };
    std::vector<std::string> pages = man_pages(in);
    ASSERT_GE(pages.size(), 3u);
    for (const std::string& page : pages) {
        std::string out;
        int code = qtest::run_program(
            {"man", "--warnings", "-l", page}, in.destdir.path(), &out, 30000,
            {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}});
        EXPECT_EQ(code, 0) << page << "\n" << out;
        EXPECT_NE(out.find("NAME"), std::string::npos) << out;
        EXPECT_NE(out.find("SYNOPSIS"), std::string::npos) << out;
        EXPECT_NE(out.find("SEE ALSO"), std::string::npos) << out;
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;  // groff's complaints
        for (const auto& [name, lines] : expected) {
            if (fs::path(page).filename() != name) continue;
            for (const std::string& line : lines)
                EXPECT_NE(out.find(line), std::string::npos) << page << ": " << line << "\n" << out;
        }
    }
}

// The sample board copied as it is: its utility directory C:\QUORVAL\UTIL does not exist
// there, so the door runs the helpers installed with it, and says so once.
TEST(Install, InstalledSampleBoardDownloadsAsItIs) {
    Installed in;
    ASSERT_EQ(in.install_code, 0) << in.install_output;
    qtest::TempDir run;
    fs::copy(in.path("share/doc/quorval/sample-board"), run.path(), fs::copy_options::recursive);
    ASSERT_NE(run.read("C/QUORVAL/QUORVAL.CNF").find("C:\\QUORVAL\\UTIL\r\n"), std::string::npos);
    ASSERT_FALSE(run.exists("C/QUORVAL/UTIL"));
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
        << caller.screen() << caller.console_output();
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
    EXPECT_FALSE(run.exists("C/QUORVAL/SOFTWARE/ORDER.FRM"));

    const std::string note =
        "quorval: the utility directory C:\\QUORVAL\\UTIL\\ does not exist; "
        "the helpers installed with the door in " +
        fs::canonical(in.path("libexec/quorval")).string() + "/ are used\n";
    const std::string out = caller.console_output();
    std::size_t first = out.find(note);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(note, first + 1), std::string::npos) << out;  // once, for both helpers
    EXPECT_EQ(caller.screen().find("An Error has occured"), std::string::npos);
}

// readelf's section list of a program.
std::string sections(const std::string& program) {
    std::string out;
    EXPECT_EQ(qtest::run_program({"readelf", "-S", "-W", program}, "/", &out), 0) << out;
    return out;
}

TEST(Install, PackageProgramsAreStrippedAndLintianFindsNoError) {
    qtest::TempDir out;
    std::string log;
    ASSERT_EQ(qtest::run_program({"cpack", "-G", "DEB", "--config",
                                  build_dir() + "/CPackConfig.cmake", "-B", out.path()},
                                 out.path(), &log, 120000),
              0)
        << log;
    const std::string deb = out.file("quorval_3.6.0_amd64.deb");
    ASSERT_TRUE(out.exists("quorval_3.6.0_amd64.deb")) << log;
    ASSERT_EQ(qtest::run_program({"dpkg-deb", "-x", deb, out.file("root")}, out.path(), &log), 0)
        << log;
    for (const char* program : {"usr/bin/quorval", "usr/bin/quorsetup", "usr/bin/quorval-orders",
                                "usr/libexec/quorval/PKZIP.exe", "usr/libexec/quorval/DSZ.com"}) {
        const std::string s = sections(out.file("root/") + program);
        EXPECT_NE(s.find(".text"), std::string::npos) << program << "\n" << s;
        EXPECT_EQ(s.find(".symtab"), std::string::npos) << program << "\n" << s;
        EXPECT_EQ(s.find(".debug_info"), std::string::npos) << program << "\n" << s;
    }
    // `make package` links the system's shared curses and libsodium; a test build may
    // link them in from their archives (the door's start-up), which lintian reports as
    // an embedded library.
    std::string dynamic;
    qtest::run_program({"readelf", "-d", out.file("root/usr/bin/quorval")}, "/", &dynamic);
    std::vector<std::string> lintian = {"lintian", "--fail-on", "error", "--no-tag-display-limit"};
    if (dynamic.find("libncursesw") == std::string::npos ||
        dynamic.find("libsodium") == std::string::npos) {
        lintian.push_back("--suppress-tags");
        lintian.push_back("embedded-library");
    }
    lintian.push_back(deb);
    std::string report;
    EXPECT_EQ(qtest::run_program(lintian, out.path(), &report, 60000), 0) << report;
    EXPECT_EQ(report.find("E: "), std::string::npos) << report;
}

}  // namespace
