// Start-up and the orderly end of a call.
#pragma once

// Program initialisation in the kit's order: local console, kit utilities, DoorState
// with the command line, serial queues. The store's main program calls it first.
void init_door_program(int argc, const char* const* argv);

// Reads the command line and the host's files (or sets the LOCAL defaults), opens the
// port, draws the status line, derives the door file names, checks the event.
void door_startup();

// Ends the call: closing lines after a disconnect, write-backs, port closed; exit code 0.
[[noreturn]] void door_exit();

// Internal steps, exposed for tests.
void local_setup();
void read_driver_choice();
void closing_lines();
void update_last_call();
