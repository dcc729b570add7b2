// The terminal presenter: shows the text screen on a real terminal with ncursesw.
// CP437 cells become their Unicode glyphs, attributes the 16 PC colours (or 8 colours
// with bold for the bright half on a smaller terminal), blink A_BLINK where the terminal
// has it and bold where not. Each show diffs the current screen against the last frame
// shown and hands only the changed cells to curses, which writes them in one batch.
// The 80x25 screen sits at the top-left of a larger terminal. A terminal of 80x24 shows
// the screen without its top row, so the two status rows stay visible; one narrower
// than 80 or lower than 24 shows the bottom-left part that fits and a one-line note.
// Only the local view changes: the screen, and so what the caller gets, stays 80x25.
#pragma once

#include "platform/video/screen.h"

namespace video {

// Takes the terminal on the two descriptors (they may be the same): raw mode, no echo.
// term_type null means $TERM. False when curses cannot run there.
bool presenter_open(int in_fd, int out_fd, const char* term_type = nullptr);
bool presenter_active();
void presenter_show(const TextScreen& s = screen);
// The next show redraws every cell (after something else wrote on the terminal).
void presenter_invalidate();
void presenter_beep();
// Leaves curses mode so a child can use the terminal, and takes it back afterwards.
void presenter_suspend();
void presenter_resume();
// Ends curses mode and restores the terminal as it was found; safe more than once.
void presenter_close();

// Puts the terminal back into the modes it had before the presenter took it (cursor
// shown, attributes reset, alternate screen left). Uses only write() and tcsetattr(),
// so the fault and signal paths may call it; later presenter calls do nothing.
void restore_terminal();

}  // namespace video
