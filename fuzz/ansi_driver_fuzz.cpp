// The local screen's ANSI interpreter: the first byte sets the bottom of the scrolling
// window, the rest is fed in two pieces (a sequence may span them). The cursor must stay
// on the screen and no row below the window may change.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_env.h"
#include "platform/video/ansi_driver.h"
#include "platform/video/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static video::TextScreen s;
    video::reset_screen(s);
    const int bottom = data[0] % video::kRows;
    for (int c = 0; c < video::kColumns; ++c)
        if (bottom + 1 < video::kRows) video::put_cell(video::kRows - 1, c, '#', 0x4F, s);
    video::AnsiDriver driver(video::screen_target(s));
    driver.set_window_bottom(bottom);
    std::string_view text = fuzzenv::bytes_of(data + 1, size - 1);
    std::size_t half = text.size() / 2;
    driver.feed(text.substr(0, half));
    driver.feed(text.substr(half));
    (void)driver.attribute();
    if (s.cursor_row < 0 || s.cursor_row >= video::kRows || s.cursor_column < 0 ||
        s.cursor_column >= video::kColumns)
        std::abort();
    for (int r = bottom + 1; r < video::kRows; ++r)
        for (int c = 0; c < video::kColumns; ++c) {
            video::Cell cell = video::cell_at(r, c, s);
            bool kept =
                r == video::kRows - 1 ? cell.ch == '#' && cell.attr == 0x4F : cell == video::Cell{};
            if (!kept) std::abort();
        }
    return 0;
}
