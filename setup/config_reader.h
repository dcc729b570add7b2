// An existing store configuration file, read the way the door reads it, so that its
// values can be offered as the dialogue's defaults and every line the dialogue leaves
// alone can be written back byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup {

// One line as the door reads it: its text (the bytes before CR, LF or CR LF, at most
// 255 of them; a directory's line all of them) and the bytes it took in the file, line
// end included. A line the door
// reads past the end of the file is empty in both.
struct FileLine {
    std::string text;
    std::string raw;
};

struct ExistingConfig {
    bool present = false;         // a file was read and the door would accept it
    std::vector<FileLine> lines;  // every line the door reads, in its order
    std::string tail;             // the bytes after the last line the door reads
    int address_count = 0;        // as the door reads it (0 to 6)
    int department_count = 0;     // 1 to 26

    // Lines by what the door makes of them (0-based line numbers into `lines`).
    int address_line(int k) const { return 9 + k; }  // k < max(address_count, 1)
    int after_addresses() const { return 9 + (address_count > 0 ? address_count : 1); }
    int order_note_line() const { return after_addresses(); }
    int utility_dir_line() const { return after_addresses() + 1; }
    int remit_to_line(int i) const { return after_addresses() + 2 + i; }
    int card_line() const { return after_addresses() + 5; }
    int department_count_line() const { return after_addresses() + 6; }
    int department_name_line(int j) const { return after_addresses() + 7 + 2 * j; }
    int department_location_line(int j) const { return department_name_line(j) + 1; }
    const std::string& text(int line) const;
};

enum class ReadResult {
    missing,  // no such file: a new store
    read,     // existing is filled
    refused,  // the door could not read it; message says why, in the door's words
};

// Reads the file a DOS name (or a path here) names. The door's own rules decide: the
// counts are the digits of their lines, at most 6 address questions and 1 to 26
// departments; a file that cannot be opened or read is refused as the door refuses it
// ("Can't open: NAME"), a count out of range with the door's message naming the file.
ReadResult read_existing_config(std::string_view dos_name, ExistingConfig& existing,
                                std::string& message);

// The same rules over the file's bytes (exposed for the tests).
ReadResult parse_existing_config(std::string_view bytes, std::string_view file_name,
                                 ExistingConfig& existing, std::string& message);

// The number the door reads from a count line: its digits 0 to 9, in order.
int count_of(std::string_view line);

}  // namespace setup
