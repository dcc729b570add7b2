// Drop files of today's BBSes: DOOR32.SYS (11 lines) and DOOR.SYS (the 52-line form, or
// the 31-line form of older writers), read in place of PCBOARD.SYS, PCBOARD.DAT and the
// caller's USERS record.
#pragma once

#include <string>
#include <string_view>

// Which host files the call came with, from the second parameter: a directory holding
// PCBOARD.SYS (PCBoard's files, also when nothing else is there), else one holding
// DOOR32.SYS or DOOR.SYS, or the drop file itself. Sets door.host_files and, for a drop
// file, door.drop_file_path and system_dir (the file's directory). True for a drop file.
bool find_drop_file();

// Reads door.drop_file_path and fills what the kit works on: the PCBOARD.SYS image, the
// caller's record, the host settings with their drop-file defaults, the line. A missing
// line, an unusable handle or a time that is not a number ends the program through the
// fatal path with a message naming the file and the line.
void read_drop_file();

// How the drop file's comm type and handle (or port) led to the line, for the door's
// check of a set-up; "" when the drop file left the line to DOOR_COMn and standard I/O.
const std::string& drop_file_line_note();
// True when the drop file's handle became the line (DOOR_COM1=fd:N set from it).
bool drop_file_gave_line();
// What looked wrong in the drop file without stopping the call (a handle that is not
// open), for the same check; "" when nothing did.
const std::string& drop_file_warning();
// True when the drop file carries the caller's page length (DOOR.SYS does, DOOR32.SYS
// does not: the caller's terminal then gives it, see caller_page_length).
bool drop_file_has_page_length();
// The page length of a caller whose drop file gives none: one less than the rows of the
// caller's terminal (rows as the line knows them, 0 for unknown), else 24 rows'.
int caller_page_length(int rows);

// The defaults for what PCBOARD.DAT would give (also used by the reader above).
constexpr int drop_keyboard_timeout_default = 10;  // minutes, unless DOOR_KEYBOARD_TIMEOUT
constexpr int drop_page_length_default = 23;       // 24 rows, when nothing tells the rows
