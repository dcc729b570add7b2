// INT 21h AH=4Bh: program execution. The path goes through the DOS path mapper, the
// command tail is split into arguments on blanks (double quotes keep blanks in one),
// and no shell ever sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct ExecOptions {
    // Hand the local terminal to the child (the sysop's shell); otherwise the child's
    // standard input and output are /dev/null so it cannot garble the local screen.
    bool give_terminal = false;
};

// Returns 0 or a DOS error code: 2 not found, 5 access denied, 8 not enough memory,
// 11 bad format. Waits for the child to end; a child without the terminal is ended
// early, with its process group, once SIGHUP or SIGTERM has reached the door (0 then:
// it started and finished).
std::uint16_t exec_program(std::string_view program_path, std::string_view command_tail,
                           const ExecOptions& options = {});

// The arguments a command tail holds, and an argument written so that the split gives it
// back whole (in double quotes when it holds a blank, a tab or a double quote).
std::vector<std::string> split_command_tail(std::string_view tail);
std::string quote_for_tail(std::string_view argument);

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

namespace dos {

// Starts a program that the door does not wait on past wait_millis: a notice to the
// sysop. No shell sees the arguments; the program gets /dev/null as standard input and
// output, the door's standard error unless that is the caller's line, no other
// descriptor, a session and process group of its own (so no controlling terminal: never
// the caller's) and the door's environment. It is not ended with the door. Returns 0
// once it runs, or the EXEC service's code when it cannot be started.
std::uint16_t start_detached(std::string_view program_path, const std::vector<std::string>& args,
                             int wait_millis);

}  // namespace dos
