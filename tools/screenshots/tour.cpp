// The tour's stops and its driver. Keys are typed only while the door waits for one, one
// stop's worth at a time, so nothing the door shows on the way can take them early; the
// clock is set back to the tour's moment at every stop, so a slow machine draws the same.
#include "tools/screenshots/tour.h"

#include <cstdio>

#include "doorkit/io/local_console.h"
#include "platform/dos/idle.h"
#include "platform/video/screen.h"
#include "tools/screenshots/svg_screen.h"

namespace screenshots {

namespace {

struct TourStop {
    const char* awaited;  // a text on the local screen once the door waits at the stop
    const char* picture;  // the file written there (without ".svg"), or nullptr
    const char* keys;     // what the sysop types there, as the terminal sends it
};

// The stops in order; the last one's keys end the call.
constexpr TourStop kTourStops[] = {
    {"Press (Enter) to continue:", "01-title", "\r"},
    {"Do you need help?", "02-help-offer", "N\r"},
    {"Enter the Department #", "03-departments", "1\r"},
    {"products in this department", nullptr, "\r"},  // the department's own screen
    {"Enter your Choice >", "04-main-menu", "1\r"},
    {"PRODUCT DESCRIPTIONS", "05-descriptions", "\r"},
    {"Enter your Choice >", nullptr, "5\r"},
    {"The following questions MUST be answered", nullptr, "\r"},
    {"Enter your name as it appears on the credit card", nullptr, "Ann Caller\r"},
    {"Street address", nullptr, "12 Orchard Lane\r"},
    {"City, state and ZIP code", nullptr, "Millbrook, VT 05751\r"},
    {"Country", nullptr, "United States\r"},
    {"Voice Telephone Number:", nullptr, "802-555-0199\r"},
    {"What card are you using", "06-card-order", "\r"},  // a blank answer offers to leave
    {"QUIT and return to the menu", nullptr, "Y\r"},
    {"Enter your Choice >", nullptr, "\x1b[H"},  // Home: the status line's help view
    {"F10=Chat", "07-status-help", "Q\r"},
    {"Enter the Department #", nullptr, "Q\r"},  // the closing screen and the end
};
constexpr std::size_t kTourStopCount = sizeof kTourStops / sizeof kTourStops[0];

constexpr std::int64_t kStopTimeoutMillis = 30000;
constexpr int kTourFailed = 3;

struct TourState {
    std::string out_dir;
    std::size_t next = 0;
    std::uint64_t version_at_keys = 0;  // the screen when the last keys were typed
    std::int64_t keys_at = 0;           // monotonic time of the last keys
    bool failed = false;
};
TourState tour;

std::string screen_text() {
    std::string text;
    for (int r = 0; r < video::kRows; ++r) {
        for (int c = 0; c < video::kColumns; ++c)
            text += static_cast<char>(video::screen.cells[r][c].ch);
        text += '\n';
    }
    return text;
}

[[noreturn]] void fail(const std::string& why) {
    tour.failed = true;
    std::fprintf(stderr, "\nscreen tour: %s\n%s", why.c_str(), screen_text().c_str());
    dos::terminate_program(kTourFailed);
}

void write_picture(const char* name) {
    std::string path = tour.out_dir + "/" + name + ".svg";
    std::string svg = render_svg(video::screen);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) fail("cannot write " + path);
}

// Runs on the door's thread at the start of every idle wait: the door is waiting and
// has shown everything it had.
void on_idle() {
    if (tour.failed || tour.next >= kTourStopCount) return;
    const TourStop& stop = kTourStops[tour.next];
    bool moved = video::screen.version != tour.version_at_keys;
    if (!moved || screen_text().find(stop.awaited) == std::string::npos) {
        if (dos::monotonic_millis() - tour.keys_at > kStopTimeoutMillis)
            fail(std::string("the door did not reach \"") + stop.awaited + "\"");
        return;
    }
    if (stop.picture) write_picture(stop.picture);
    ++tour.next;
    dos::set_test_clock(kTourMoment);
    tour.version_at_keys = video::screen.version;
    tour.keys_at = dos::monotonic_millis();
    push_local_keys(stop.keys);
}

void on_exit() {
    if (tour.failed || tour.next >= kTourStopCount) return;
    fail(std::string("the call ended before \"") + kTourStops[tour.next].awaited + "\"");
}

}  // namespace

void start_tour(const std::string& out_dir) {
    tour = TourState{};
    tour.out_dir = out_dir;
    tour.keys_at = dos::monotonic_millis();
    dos::set_test_clock(kTourMoment);
    dos::add_idle_hook(on_idle);
    dos::add_exit_hook(on_exit);
}

}  // namespace screenshots
