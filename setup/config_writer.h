// Lays the dialogue's answers out as the store's configuration file, line by line in the
// order the door reads them, and writes it as a DOS text file, whole or not at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup/config_reader.h"

namespace setup {

// The dialogue's answers, numbered from 1 in the order they are asked (entry 1 is the
// file's own name, entry 2 the driver name, ...); line_index is the last entry filled.
// Room for the door's largest store: 6 address questions and 26 departments.
struct SetupLines {
    static constexpr int capacity = 70;
    std::string lines[capacity + 1];  // [0] unused
    int line_index = 0;
};
extern SetupLines setup_lines;

// Empties every entry.
void clear_setup_lines(SetupLines& answers);
// Stores the next answer, cut to limit characters (255 when 0: a location is given the
// system's path limit); false when the table is full.
bool add_setup_line(SetupLines& answers, std::string_view text, std::size_t limit = 0);
// Entry i, or an empty text when it was never filled.
const std::string& setup_entry(const SetupLines& answers, int i);

// The driver line's name for choice 1, 2 or 3, and the choice a driver line stands for
// by its first letter as the door reads it (I Interrupt, H Hardware, anything else the
// BIOS driver).
const char* driver_name(int choice);
int driver_choice_of(std::string_view line);

// The card letters in capitals (at most 40); a lone N (no cards) is written as NUL.
std::string card_answer(std::string_view typed);

// The lines of a new configuration file: the answers without the file's own name, with
// the order note, the utility directory, the remit-to address and the card line that
// the door expects after the address questions.
std::vector<std::string> config_file_lines(const SetupLines& answers, std::string_view utility_dir);

// The whole file, CR LF after every line. With an existing file (present), the lines
// the dialogue never asks for (reserved line, order note, utility directory, remit-to
// address, whatever follows the last department) are its own, and every answer that
// leaves a line's meaning as it was keeps that line's bytes: Enter at every question
// gives the same file back.
std::string config_file_bytes(const SetupLines& answers, std::string_view utility_dir,
                              const ExistingConfig& existing);

// Writes the file whole or not at all: a temporary file in the same directory, flushed
// to disk, then renamed over the old one, whose permissions it takes. A symbolic link
// is followed, so the link stays. False with a message for the sysop when it cannot be
// written; the old file is then untouched.
bool write_config_file(std::string_view dos_name, std::string_view contents, std::string& error);

}  // namespace setup
