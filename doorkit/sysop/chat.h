// Sysop chat (F10): both sides type into one conversation shown to both.
#pragma once

#include <cstdint>

// Runs the chat until the sysop presses ESC or the call ends; does nothing while a
// chat is already running.
void sysop_chat();

// What one chat key does on the screen, given the key before it and the local cursor
// column (1-based) before it is shown.
enum class ChatStep : std::uint8_t {
    nothing,            // LF, Ctrl-Z, ESC, no key, call ending; BS at column 1
    line_end,           // CR; a blank at the right edge
    blank,              // a blank
    rub_out,            // BS or DEL: back, blank, back
    show,               // the character itself
    line_end_then_show  // word wrap: a line end, then the character
};
ChatStep chat_step(std::uint8_t key, std::uint8_t previous, int column);
