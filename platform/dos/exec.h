// INT 21h AH=4Bh: program execution. The path goes through the DOS path mapper, the
// command tail is split into arguments on blanks, and no shell ever sees it.
#pragma once

#include <cstdint>
#include <string_view>

namespace dos {

struct ExecOptions {
    // Hand the local terminal to the child (the sysop's shell); otherwise the child's
    // standard input and output are /dev/null so it cannot garble the local screen.
    bool give_terminal = false;
};

// Returns 0 or a DOS error code: 2 not found, 5 access denied, 8 not enough memory,
// 11 bad format. Waits for the child to end.
std::uint16_t exec_program(std::string_view program_path, std::string_view command_tail,
                           const ExecOptions& options = {});

// Hooks that hand resources to a child for its run and take them back afterwards.
// The serial line registers one (it stops its I/O thread and names its descriptor in
// DOOR_COMn=fd:N); the terminal presenter registers one (it leaves curses mode).
struct ExecHandover {
    // Called before the fork; returns a descriptor the child inherits, or -1.
    int (*release)(bool give_terminal) = nullptr;
    // Environment assignment for the child ("DOOR_COM1=fd:5"), or nullptr.
    const char* (*child_env)() = nullptr;
    // Called after the child ended.
    void (*reclaim)(bool give_terminal) = nullptr;
};
void add_exec_handover(const ExecHandover& handover);

}  // namespace dos
