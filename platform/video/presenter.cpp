// The ncursesw presenter. Terminal quirks handled here: curses needs a UTF-8 LC_CTYPE to
// draw the CP437 glyphs (only LC_CTYPE is set, so number formatting stays in "C");
// pair 0 is forced to light grey on black so the PC's default attribute needs no pair;
// and the terminal size is read on every show, because SIGWINCH reaches only the
// terminal's foreground process group.
#include "platform/video/presenter.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "platform/video/cp437.h"

// ncurses' own release of everything it allocated (the screen's terminal data stays
// behind after delscreen, which leak checkers report at every exit).
extern "C" void _nc_freeall(void);

#if defined(__SANITIZE_ADDRESS__)
// The leak checker's list of known leaks for every program that shows the screen:
// terminfo keeps one start-up block that no call of the library releases.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:new_prescr\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace video {

namespace {

// PC colour numbers (black blue green cyan red magenta brown grey) to curses colours.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class Palette { none, eight, sixteen };

struct Presenter {
    SCREEN* sp = nullptr;
    FILE* in = nullptr;
    FILE* out = nullptr;
    int out_fd = -1;
    int in_fd = -1;
    bool suspended = false;
    Palette palette = Palette::none;
    attr_t blink_attr = A_BOLD;
    // The frame last shown, and whether it is still what the terminal has.
    Cell shown[kRows][kColumns];
    bool valid = false;
    int shown_row = -1;
    int shown_column = -1;
    int term_lines = 0;
    int term_cols = 0;
};

Presenter g;
std::atomic<bool> g_active{false};

// What restore_terminal needs, prepared while the terminal was taken.
struct termios g_saved_modes;
bool g_have_modes = false;
char g_restore_seq[256];
std::size_t g_restore_len = 0;

void ensure_utf8_ctype() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0))
        return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

FILE* dup_stream(int fd, const char* mode) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return nullptr;
    FILE* f = fdopen(copy, mode);
    if (!f) close(copy);
    return f;
}

void append_cap(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
    std::size_t n = std::strlen(s);
    if (g_restore_len + n >= sizeof g_restore_seq) return;
    std::memcpy(g_restore_seq + g_restore_len, s, n);
    g_restore_len += n;
}

void prepare_restore() {
    g_restore_len = 0;
    append_cap("sgr0");
    append_cap("cnorm");
    append_cap("rmcup");
    const char nl[] = "\r\n";
    std::memcpy(g_restore_seq + g_restore_len, nl, 2);
    g_restore_len += 2;
}

bool has_cap(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    return s != nullptr && s != reinterpret_cast<char*>(-1);
}

// Pair numbers: background * colours + foreground, plus 1 so that every PC colour has
// a pair of its own and the screen stays black on a light-themed terminal. A terminal
// with too few pairs (64 on screen/tmux) gets the default attribute's slot exchanged
// with pair 0, the terminal's own colours.
bool g_shared_pair_zero = false;

short pair_of(int fg, int bg, int per_bg) {
    int p = bg * per_bg + fg;
    if (!g_shared_pair_zero) return static_cast<short>(p + 1);
    if (p == 7) return 0;
    if (p == 0) return 7;
    return static_cast<short>(p);
}

void init_palette() {
    g.palette = Palette::none;
    if (!has_colors() || start_color() == ERR) return;
    int per_bg = 0;
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
        g.palette = Palette::sixteen;
        per_bg = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        g.palette = Palette::eight;
        per_bg = 8;
    } else {
        return;
    }
    g_shared_pair_zero = COLOR_PAIRS <= 8 * per_bg;
    if (g_shared_pair_zero) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < per_bg; ++fg) {
            short p = pair_of(fg, bg, per_bg);
            if (p == 0) continue;
            short cfg = static_cast<short>(kPcToCurses[fg & 7] + (fg & 8));
            init_pair(p, cfg, kPcToCurses[bg]);
        }
    }
}

void cell_style(std::uint8_t a, attr_t* attrs, short* pair) {
    int fg = a & 0x0F;
    int bg = (a >> 4) & 0x07;
    *attrs = (a & 0x80) ? g.blink_attr : A_NORMAL;
    switch (g.palette) {
        case Palette::sixteen:
            *pair = pair_of(fg, bg, 16);
            break;
        case Palette::eight:
            *pair = pair_of(fg & 7, bg, 8);
            if (fg & 8) *attrs |= A_BOLD;
            break;
        case Palette::none:
            *pair = 0;
            if (fg & 8) *attrs |= A_BOLD;
            if (bg != 0 && bg > (fg & 7)) *attrs |= A_REVERSE;
            break;
    }
}

void draw_cell(int r, int c, Cell cell) {
    wchar_t wch[2] = {static_cast<wchar_t>(cp437_glyph(cell.ch)), 0};
    attr_t attrs = A_NORMAL;
    short pair = 0;
    cell_style(cell.attr, &attrs, &pair);
    cchar_t cc;
    setcchar(&cc, wch, attrs, pair, nullptr);
    mvwadd_wch(stdscr, r, c, &cc);  // ERR at the terminal's last cell is harmless
}

// Follows a change of the terminal's size; true when it changed.
bool follow_size() {
    struct winsize ws {};
    if (ioctl(g.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resizeterm(ws.ws_row, ws.ws_col);
    if (LINES == g.term_lines && COLS == g.term_cols) return false;
    g.term_lines = LINES;
    g.term_cols = COLS;
    return true;
}

// Which part of the 80x25 screen the terminal shows. A terminal of 24 rows (the common
// default) drops the screen's top row, so the status rows stay on its last two rows;
// a terminal narrower than 80 or lower than 24 shows the bottom-left part that fits and
// gives one row, below it, to a note. Only the local view changes: the screen itself,
// and so the caller's output, stays 80x25.
struct View {
    int top = 0;   // first screen row shown, on the terminal's row 0
    int rows = 0;  // screen rows shown
    int cols = 0;  // screen columns shown
    bool note = false;
};

View current_view() {
    View v;
    v.note = COLS < kColumns || LINES < kRows - 1;
    int avail = LINES - (v.note ? 1 : 0);
    v.rows = avail < 0 ? 0 : (avail < kRows ? avail : kRows);
    v.top = kRows - v.rows;
    v.cols = COLS < kColumns ? COLS : kColumns;
    return v;
}

std::string size_note(const View& v) {
    const std::string size = std::to_string(COLS) + "x" + std::to_string(LINES);
    const bool cut_rows = v.top > 0, cut_cols = v.cols < kColumns;
    const std::string part = cut_rows && cut_cols ? "bottom-left part"
                             : cut_cols           ? "left part"
                                                  : "bottom part";
    // One short of the width: the terminal's last cell is not written on auto-wrap terminals.
    const std::size_t room = COLS > 1 ? static_cast<std::size_t>(COLS - 1) : 0;
    for (const std::string& note :
         {"Terminal " + size + " is smaller than the door's 80x25 screen; the " + part +
              " is shown.",
          "Terminal " + size + " < 80x25: " + part + " shown", size + " < 80x25"}) {
        if (note.size() <= room) return note;
    }
    return std::string(size + " < 80x25").substr(0, room);
}

void draw_size_note(const View& v) {
    if (!v.note) return;
    const std::string note = size_note(v);
    wattrset(stdscr, A_REVERSE);
    mvwaddnstr(stdscr, v.rows, 0, note.c_str(), static_cast<int>(note.size()));
    wclrtoeol(stdscr);
    wattrset(stdscr, A_NORMAL);
}

void show_cursor(const TextScreen& s, const View& v) {
    const int row = s.cursor_row - v.top;
    bool inside = row >= 0 && row < v.rows && s.cursor_column < v.cols;
    if (inside) wmove(stdscr, row, s.cursor_column);
    if (inside != (g.shown_row >= 0)) curs_set(inside ? 1 : 0);
    g.shown_row = inside ? row : -1;
    g.shown_column = inside ? s.cursor_column : -1;
}

}  // namespace

bool presenter_open(int in_fd, int out_fd, const char* term_type) {
    if (g_active.load()) return true;
    ensure_utf8_ctype();
    g_have_modes = tcgetattr(out_fd, &g_saved_modes) == 0;
    g.in = dup_stream(in_fd, "r");
    g.out = dup_stream(out_fd, "w");
    if (g.in && g.out) g.sp = newterm(term_type, g.out, g.in);
    if (!g.sp) {
        if (g.in) fclose(g.in);
        if (g.out) fclose(g.out);
        g.in = g.out = nullptr;
        return false;
    }
    set_term(g.sp);
    g.out_fd = fileno(g.out);
    g.in_fd = fileno(g.in);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    typeahead(-1);  // keys waiting must not cut an update short: keys are read elsewhere
    init_palette();
    g.blink_attr = has_cap("blink") ? A_BLINK : A_BOLD;
    prepare_restore();
    g.valid = false;
    g.term_lines = g.term_cols = 0;
    g.shown_row = 0;
    g.suspended = false;
    g_active.store(true);
    return true;
}

bool presenter_active() {
    return g_active.load() && !g.suspended;
}

void presenter_invalidate() {
    g.valid = false;
}

void presenter_show(const TextScreen& s) {
    if (!presenter_active()) return;
    if (follow_size()) g.valid = false;
    if (!g.valid) {
        werase(stdscr);
        clearok(curscr, TRUE);
    }
    const View v = current_view();
    for (int r = v.top; r < v.top + v.rows; ++r) {
        for (int c = 0; c < v.cols; ++c) {
            const Cell& cell = s.cells[r][c];
            if (g.valid && g.shown[r][c] == cell) continue;
            draw_cell(r - v.top, c, cell);
            g.shown[r][c] = cell;
        }
    }
    if (!g.valid) draw_size_note(v);
    g.valid = true;
    show_cursor(s, v);
    wrefresh(stdscr);
}

void presenter_beep() {
    if (presenter_active()) beep();
}

void presenter_suspend() {
    if (!presenter_active()) return;
    endwin();
    g.suspended = true;
}

void presenter_resume() {
    if (!g_active.load() || !g.suspended) return;
    g.suspended = false;
    reset_prog_mode();
    g.valid = false;
}

void presenter_close() {
    if (!g_active.exchange(false)) return;
    if (!g.suspended) endwin();
    if (g_have_modes) tcsetattr(g.out_fd, TCSANOW, &g_saved_modes);
    delscreen(g.sp);
    _nc_freeall();
    g.sp = nullptr;
    fclose(g.in);
    fclose(g.out);
    g.in = g.out = nullptr;
    g.suspended = false;
    g.out_fd = g.in_fd = -1;
}

void restore_terminal() {
    if (!g_active.exchange(false)) return;
    if (g_restore_len > 0) {
        ssize_t ignored = write(g.out_fd, g_restore_seq, g_restore_len);
        (void)ignored;
    }
    if (g_have_modes) tcsetattr(g.out_fd, TCSANOW, &g_saved_modes);
}

}  // namespace video
