// The README's pictures: make-screens.sh runs the door's scripted call of the demo board
// again, and every picture it draws must equal the one committed in docs/screens, so the
// README never shows a screen the door no longer draws.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Collects bare file names, not paths, so the sets taken from two different directories can be
// compared directly. Subdirectories are not searched.
std::set<std::string> svg_names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".svg") names.insert(entry.path().filename().string());
    return names;
}

// Makes one shell word: each single quote closes the quoting, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The first line where two texts part, for the failure message.
std::string first_difference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool more_a = static_cast<bool>(std::getline(a, la));
        bool more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) return "no line differs";
        if (la != lb || more_a != more_b)
            return "line " + std::to_string(line) + "\n  committed:   " + (more_a ? la : "(end)") +
                   "\n  regenerated: " + (more_b ? lb : "(end)");
    }
}

TEST(ScreenTour, RegeneratedPicturesEqualTheCommittedOnes) {
    qtest::TempDir dir;
    const std::string build = std::string(TOOLS_DIR).substr(0, std::string(TOOLS_DIR).rfind('/'));
    const std::string committed = std::string(SOURCE_DIR) + "/docs/screens";
    const std::string fresh = dir.file("screens");
    std::string command = quote(std::string(SOURCE_DIR) + "/tools/screenshots/make-screens.sh") +
                          " " + quote(build) + " " + quote(fresh) + " 2>&1";
    std::string output;
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    // Reads until end of file before pclose, so the script can't block on a full pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    std::set<std::string> names = svg_names(committed);
    // Catches a picture missing from both directories, which the set comparison below would
    // accept.
    EXPECT_EQ(names.size(), 7u);
    ASSERT_EQ(svg_names(fresh), names) << "the tour's stops changed: run make screenshots";
    for (const std::string& name : names) {
        std::string want = qtest::read_file(committed + "/" + name);
        std::string got = qtest::read_file(fresh + "/" + name);
        // A plain == keeps gtest from printing two whole pictures; first_difference supplies the
        // one line that matters.
        EXPECT_TRUE(want == got) << name << " differs from what the door draws now (run make "
                                 << "screenshots): " << first_difference(want, got);
    }
}

}  // namespace
