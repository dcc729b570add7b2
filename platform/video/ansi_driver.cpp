// The ANSI.SYS-style interpreter. Like ANSI.SYS, the cursor wraps as soon as a
// character lands in column 80 (no deferred wrap), tabs stop every 8 columns, erases
// use the current colours, and a device status request is not answered (its reply
// would arrive as keys at the sysop's keyboard).
#include "platform/video/ansi_driver.h"

#include <algorithm>

#include "platform/dos/invariant.h"

namespace video {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr int kMaxParamValue = 9999;

// ANSI colour numbers (black red green yellow blue magenta cyan white) to PC ones.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct ScreenContext {
    TextScreen* s;
    void (*bell)();
};

AnsiTarget make_target(ScreenContext* ctx) {
    AnsiTarget t;
    t.context = ctx;
    t.put = [](void* c, int r, int col, std::uint8_t ch, std::uint8_t a) {
        put_cell(r, col, ch, a, *static_cast<ScreenContext*>(c)->s);
    };
    t.put_run = [](void* c, int r, int col, const std::uint8_t* chars, int count, std::uint8_t a) {
        put_run(r, col, chars, count, a, *static_cast<ScreenContext*>(c)->s);
    };
    t.erase = [](void* c, int top, int left, int bottom, int right, std::uint8_t a) {
        scroll_up(top, left, bottom, right, 0, a, *static_cast<ScreenContext*>(c)->s);
    };
    t.scroll = [](void* c, int top, int bottom, std::uint8_t a) {
        scroll_up(top, 0, bottom, kColumns - 1, 1, a, *static_cast<ScreenContext*>(c)->s);
    };
    t.move = [](void* c, int r, int col) {
        set_cursor(r, col, *static_cast<ScreenContext*>(c)->s);
    };
    t.row = [](void* c) { return cursor_row(*static_cast<ScreenContext*>(c)->s); };
    t.column = [](void* c) { return cursor_column(*static_cast<ScreenContext*>(c)->s); };
    t.bell = [](void* c) {
        auto* ctx = static_cast<ScreenContext*>(c);
        if (ctx->bell) ctx->bell();
    };
    return t;
}

}  // namespace

AnsiTarget screen_target(TextScreen& s, void (*bell)()) {
    // One context per screen/bell pair; the program has one or two screens (tests).
    static ScreenContext contexts[8];
    static int used = 0;
    for (int i = 0; i < used; ++i)
        if (contexts[i].s == &s && contexts[i].bell == bell) return make_target(&contexts[i]);
    QUORVAL_ASSERT(used < 8);
    ScreenContext* ctx = &contexts[used++];
    *ctx = ScreenContext{&s, bell};
    return make_target(ctx);
}

AnsiDriver::AnsiDriver(const AnsiTarget& target) : t_(target) {}

void AnsiDriver::reset() {
    state_ = State::ground;
    fg_ = 7;
    bg_ = 0;
    bold_ = blink_ = reverse_ = conceal_ = false;
}

void AnsiDriver::set_window_bottom(int row) {
    window_bottom_ = clamp_row(row);
}

std::uint8_t AnsiDriver::attribute() const {
    std::uint8_t f = reverse_ ? bg_ : fg_;
    std::uint8_t b = reverse_ ? fg_ : bg_;
    if (conceal_) f = b;
    return static_cast<std::uint8_t>((blink_ ? 0x80 : 0) | (b << 4) | (bold_ ? 0x08 : 0) | f);
}

int AnsiDriver::row() const {
    return t_.row(t_.context);
}
int AnsiDriver::column() const {
    return t_.column(t_.context);
}

void AnsiDriver::move(int r, int c) {
    t_.move(t_.context, std::clamp(r, 0, window_bottom_), clamp_column(c));
}

void AnsiDriver::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<std::uint8_t>(bytes[i]);
        if (state_ == State::ground && b >= 0x20) {
            i = print_run(bytes, i) - 1;
            continue;
        }
        switch (state_) {
            case State::ground:
                ground_byte(b);
                break;
            case State::escape:
                escape_byte(b);
                break;
            case State::csi:
                csi_byte(b);
                break;
        }
    }
}

// Line controls; false for a byte that is not one.
bool AnsiDriver::control(std::uint8_t b) {
    switch (b) {
        case 0x00:
            return true;  // NUL: nothing
        case 0x07:
            t_.bell(t_.context);
            return true;
        case 0x08:
            move(row(), std::max(column() - 1, 0));
            return true;
        case 0x09:
            move(row(), std::min((column() + 8) & ~7, kColumns - 1));
            return true;
        case 0x0A:
            line_feed();
            return true;
        case 0x0D:
            move(row(), 0);
            return true;
        case 0x1A:
            return true;  // Ctrl-Z, the DOS end of text: not shown
        default:
            return false;
    }
}

void AnsiDriver::ground_byte(std::uint8_t b) {
    if (b == kEsc) {
        state_ = State::escape;
        return;
    }
    if (!control(b)) print(b);
}

// Draws a character at the cursor; the cursor is pulled up into the window first.
void AnsiDriver::print(std::uint8_t ch) {
    int r = std::min(row(), window_bottom_);
    int c = column();
    t_.put(t_.context, r, c, ch, attribute());
    if (c + 1 >= kColumns) {
        t_.move(t_.context, r, 0);
        line_feed();
    } else {
        t_.move(t_.context, r, c + 1);
    }
}

// Draws the run of plain characters that starts at bytes[from] as print() would, one
// character at a time, but asks the target for the cursor once per row instead of once
// per character. Returns the index after the run.
std::size_t AnsiDriver::print_run(std::string_view bytes, std::size_t from) {
    int r = std::min(row(), window_bottom_);
    int c = column();
    const std::uint8_t a = attribute();
    std::size_t i = from;
    while (i < bytes.size() && static_cast<std::uint8_t>(bytes[i]) >= 0x20) {
        // The plain characters that fit on this row go out as one piece.
        std::size_t end = i;
        std::size_t limit = std::min(bytes.size(), i + static_cast<std::size_t>(kColumns - c));
        while (end < limit && static_cast<std::uint8_t>(bytes[end]) >= 0x20) ++end;
        const auto* chars = reinterpret_cast<const std::uint8_t*>(bytes.data() + i);
        int n = static_cast<int>(end - i);
        if (t_.put_run) {
            t_.put_run(t_.context, r, c, chars, n, a);
        } else {
            for (int k = 0; k < n; ++k) t_.put(t_.context, r, c + k, chars[k], a);
        }
        i = end;
        c += n;
        if (c >= kColumns) {
            t_.move(t_.context, r, 0);
            line_feed();
            r = std::min(row(), window_bottom_);
            c = column();
        }
    }
    if (i > from) t_.move(t_.context, r, c);
    return i;
}

void AnsiDriver::line_feed() {
    int r = row();
    if (r >= window_bottom_) {
        t_.scroll(t_.context, 0, window_bottom_, attribute());
        t_.move(t_.context, window_bottom_, column());
    } else {
        t_.move(t_.context, r + 1, column());
    }
}

void AnsiDriver::escape_byte(std::uint8_t b) {
    state_ = State::ground;
    switch (b) {
        case '[':
            state_ = State::csi;
            param_count_ = 0;
            params_[0] = -1;
            private_marker_ = false;
            sequence_length_ = 0;
            return;
        case kEsc:
            state_ = State::escape;
            return;
        case '7':
            save_cursor();
            return;
        case '8':
            restore_cursor();
            return;
        case 'c':  // full reset
            reset();
            erase_display(2);
            return;
        default:  // not a sequence this driver knows: drop the ESC, keep the byte
            ground_byte(b);
    }
}

void AnsiDriver::csi_byte(std::uint8_t b) {
    if (++sequence_length_ > kMaxSequence) private_marker_ = true;  // runaway: ignore it
    if (b >= '0' && b <= '9') {
        if (param_count_ == 0) param_count_ = 1;
        int& p = params_[param_count_ - 1];
        p = std::min((p < 0 ? 0 : p) * 10 + (b - '0'), kMaxParamValue);
    } else if (b == ';' || b == ':') {
        if (param_count_ == 0) param_count_ = 1;
        if (param_count_ < kMaxParams) params_[param_count_++] = -1;
    } else if (b >= 0x3C && b <= 0x3F) {  // < = > ?: private sequences, parsed and ignored
        private_marker_ = true;
    } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::ground;
        if (!private_marker_) dispatch(b);
    } else if (b == kEsc) {
        state_ = State::escape;
    } else if (b == 0x18 || b == 0x1A) {  // CAN, SUB: cancel the sequence
        state_ = State::ground;
    } else if (b < 0x20) {
        control(b);  // line controls act inside a sequence, as on a VT100
    }
    // Intermediate bytes (0x20..0x2F) are ignored.
}

int AnsiDriver::param(int index, int fallback) const {
    if (index >= param_count_ || params_[index] < 0) return fallback;
    return params_[index];
}

// A count parameter: missing or 0 means 1.
int AnsiDriver::count_param() const {
    return std::max(param(0, 1), 1);
}

void AnsiDriver::dispatch(std::uint8_t final_byte) {
    switch (final_byte) {
        case 'H':  // CUP: cursor position
        case 'f':  // HVP: the same
            cursor_position();
            break;
        case 'A':
            cursor_move(-count_param(), 0);
            break;  // CUU: cursor up
        case 'B':
            cursor_move(count_param(), 0);
            break;  // CUD: cursor down
        case 'C':
            cursor_move(0, count_param());
            break;  // CUF: cursor forward
        case 'D':
            cursor_move(0, -count_param());
            break;  // CUB: cursor back
        case 'J':
            erase_display(param(0, 0));
            break;  // ED: erase in display
        case 'K':
            erase_line(param(0, 0));
            break;  // EL: erase in line
        case 'm':
            select_graphic_rendition();
            break;  // SGR
        case 's':
            save_cursor();
            break;  // SCP: save cursor position
        case 'u':
            restore_cursor();
            break;  // RCP: restore cursor position
        default:
            break;  // DSR, modes and the rest: ignored
    }
}

void AnsiDriver::cursor_position() {
    move(std::max(param(0, 1), 1) - 1, std::max(param(1, 1), 1) - 1);
}

void AnsiDriver::cursor_move(int d_row, int d_column) {
    int r = std::min(row(), window_bottom_);
    move(r + d_row, column() + d_column);
}

void AnsiDriver::erase_display(int mode) {
    std::uint8_t a = attribute();
    int r = std::min(row(), window_bottom_);
    int c = column();
    switch (mode) {
        case 0:  // cursor to the end of the window
            t_.erase(t_.context, r, c, r, kColumns - 1, a);
            if (r < window_bottom_) t_.erase(t_.context, r + 1, 0, window_bottom_, kColumns - 1, a);
            break;
        case 1:  // start of the window to the cursor
            if (r > 0) t_.erase(t_.context, 0, 0, r - 1, kColumns - 1, a);
            t_.erase(t_.context, r, 0, r, c, a);
            break;
        case 2:  // the whole window, cursor home (as ANSI.SYS does)
            t_.erase(t_.context, 0, 0, window_bottom_, kColumns - 1, a);
            t_.move(t_.context, 0, 0);
            break;
        default:
            break;
    }
}

void AnsiDriver::erase_line(int mode) {
    int r = row();
    if (r > window_bottom_) return;
    int c = column();
    std::uint8_t a = attribute();
    switch (mode) {
        case 0:
            t_.erase(t_.context, r, c, r, kColumns - 1, a);
            break;
        case 1:
            t_.erase(t_.context, r, 0, r, c, a);
            break;
        case 2:
            t_.erase(t_.context, r, 0, r, kColumns - 1, a);
            break;
        default:
            break;
    }
}

void AnsiDriver::select_graphic_rendition() {
    if (param_count_ == 0) {
        sgr_one(0);
        return;
    }
    for (int i = 0; i < param_count_; ++i) sgr_one(param(i, 0));
}

void AnsiDriver::sgr_one(int code) {
    if (code >= 30 && code <= 37) {
        fg_ = kAnsiToPc[code - 30];
        return;
    }
    if (code >= 40 && code <= 47) {
        bg_ = kAnsiToPc[code - 40];
        return;
    }
    switch (code) {
        case 0:
            fg_ = 7;
            bg_ = 0;
            bold_ = blink_ = reverse_ = conceal_ = false;
            break;
        case 1:
            bold_ = true;
            break;
        case 5:
        case 6:
            blink_ = true;
            break;
        case 7:
            reverse_ = true;
            break;
        case 8:
            conceal_ = true;
            break;
        case 22:
            bold_ = false;
            break;
        case 25:
            blink_ = false;
            break;
        case 27:
            reverse_ = false;
            break;
        case 28:
            conceal_ = false;
            break;
        case 39:
            fg_ = 7;
            break;
        case 49:
            bg_ = 0;
            break;
        default:
            break;  // underline and the rest have no PC colour form
    }
}

void AnsiDriver::save_cursor() {
    saved_row_ = row();
    saved_column_ = column();
}

void AnsiDriver::restore_cursor() {
    move(saved_row_, saved_column_);
}

}  // namespace video
