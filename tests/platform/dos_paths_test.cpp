// The DOS path mapper: drives, separators, case-insensitive components, devices.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/dos/paths.h"
#include "tests/support/temp_dir.h"

namespace {

// Maps drive Q to a fresh directory holding Sub/Data.TXT and Sub/deep/, and restores
// the environment and the current directory afterwards.
class DosPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp.write("Sub/Data.TXT", "x");
        tmp.mkdir("Sub/deep");
        ::setenv("DOOR_DRIVE_Q", tmp.path().c_str(), 1);
        ::unsetenv("DOOR_DRIVE_J");
        ::unsetenv("DOOR_LPT1");
        ::unsetenv("DOOR_LPT2");
        char buf[4096];
        old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
    }
    void TearDown() override {
        ::unsetenv("DOOR_DRIVE_Q");
        ::unsetenv("DOOR_LPT1");
        ::unsetenv("DOOR_LPT2");
        [[maybe_unused]] int r = ::chdir(old_cwd.c_str());
    }
    qtest::TempDir tmp;
    std::string old_cwd;
};

TEST_F(DosPaths, DriveLettersSeparatorsAndCase) {
    struct Case {
        const char* dos;
        std::uint16_t error;
        const char* rel;  // expected path under the drive root
    } cases[] = {
        {"Q:\\Sub\\Data.TXT", 0, "/Sub/Data.TXT"},
        {"q:/sub/data.txt", 0, "/Sub/Data.TXT"},      // both separators, any case
        {"Q:\\SUB\\\\DATA.TXT", 0, "/Sub/Data.TXT"},  // doubled separator
        {"Q:SUB\\DATA.TXT", 0, "/Sub/Data.TXT"},      // no separator after the drive
        {"Q:\\SUB\\New.Frm", 0, "/Sub/New.Frm"},      // a new file keeps its case
        {"Q:\\sub\\DEEP\\", 0, "/Sub/deep"},          // a directory
        {"Q:\\Nowhere\\file.txt", 3, ""},             // missing directory on the way
        {"Q:\\Sub\\Data.TXT\\x", 3, ""},              // a file used as a directory
        {"J:\\ANY.TXT", 3, ""},                       // drive without a mapping
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        dos::HostPath hp = dos::map_dos_path(c.dos);
        EXPECT_EQ(hp.error, c.error) << c.dos;
        if (c.error == 0) {
            EXPECT_EQ(hp.path, tmp.path() + c.rel) << c.dos;
        }
        EXPECT_EQ(hp.device, dos::DeviceKind::none) << c.dos;
    }
}

TEST_F(DosPaths, RelativeAndRootedPaths) {
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    EXPECT_EQ(dos::map_dos_path("sub\\DATA.txt").path, "Sub/Data.TXT");
    EXPECT_EQ(dos::map_dos_path(".\\SUB\\data.txt").path, "./Sub/Data.TXT");
    EXPECT_EQ(dos::map_dos_path("NEWFILE.DAT").path, "NEWFILE.DAT");
    std::string rooted = tmp.path() + "/SUB/DATA.TXT";
    EXPECT_EQ(dos::map_dos_path(rooted).path, tmp.path() + "/Sub/Data.TXT");
}

TEST_F(DosPaths, DevicesInAnyDirectoryAndWithAnyExtension) {
    for (const char* name : {"NUL", "nul", "Nul.txt", "Q:\\Sub\\NUL", "q:\\sub\\deep\\nul.dat"}) {
        dos::HostPath hp = dos::map_dos_path(name);
        EXPECT_EQ(hp.error, 0) << name;
        EXPECT_EQ(hp.path, "/dev/null") << name;
        EXPECT_EQ(hp.device, dos::DeviceKind::null_device) << name;
    }
    EXPECT_EQ(dos::map_dos_path("Q:\\Nowhere\\NUL").error, 3);  // the directory must exist
    dos::HostPath none = dos::map_dos_path("LPT1");
    EXPECT_EQ(none.error, 2);  // no printer configured
    EXPECT_EQ(none.device, dos::DeviceKind::printer);

    std::string printer = tmp.file("printer.out");
    ::setenv("DOOR_LPT2", printer.c_str(), 1);
    dos::HostPath lpt2 = dos::map_dos_path("lpt2");
    EXPECT_EQ(lpt2.error, 0);
    EXPECT_EQ(lpt2.path, printer);
    EXPECT_EQ(dos::map_dos_path("LPT1").error, 2);
    ::setenv("DOOR_LPT1", printer.c_str(), 1);
    EXPECT_EQ(dos::map_dos_path("PRN").path, printer);
    // Names that only start like a device are files.
    EXPECT_EQ(dos::map_dos_path("Q:\\NULL.TXT").device, dos::DeviceKind::none);
    EXPECT_EQ(dos::map_dos_path("Q:\\LPT.TXT").device, dos::DeviceKind::none);
}

TEST_F(DosPaths, HostPathsShownInDosForm) {
    EXPECT_EQ(dos::host_to_dos_path(tmp.path()), "Q:\\");
    EXPECT_EQ(dos::host_to_dos_path(tmp.file("Sub/deep")), "Q:\\Sub\\deep");
    // The deepest mapping wins.
    ::setenv("DOOR_DRIVE_J", tmp.file("Sub").c_str(), 1);
    EXPECT_EQ(dos::host_to_dos_path(tmp.file("Sub/deep")), "J:\\deep");
    ::unsetenv("DOOR_DRIVE_J");
    EXPECT_EQ(dos::host_to_dos_path("/proc"), "/proc");
}

TEST(DosNameMatch, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "anything", true},          {"*.DAT", "order.dat", true},
        {"*.DAT", "order.dax", false},      {"ORDER?.ZIP", "order1.zip", true},
        {"ORDER?.ZIP", "order.zip", false}, {"A*B*C", "aXXbYYc", true},
        {"A*B*C", "aXXbYY", false},         {"*", "", true},
        {"EXACT", "exact", true},           {"EXACT", "exact1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::dos_name_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
