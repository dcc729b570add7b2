// Sysop comments. The caller's lines are gathered first and the record is appended in
// one short open-write-close, so the append lock another node waits on is held for
// milliseconds rather than while a caller types; two nodes' records never interleave.
#include "store/comments.h"

#include <vector>

#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/util/text_file.h"

namespace {

constexpr const char* comment_file_name = "COMMENT.DAT";
constexpr std::string_view rule = "_________________________________________________";  // 49
constexpr int comment_width = 70;

// Lines until a blank one (kept as the record's empty line); an ending call closes
// the comment as a blank line would, with what was typed on the line it cut off. The
// kit's call-ending marker (the one-character line 227) is never a comment line.
std::vector<Str255> read_comment_lines() {
    std::vector<Str255> lines;
    Str255 line;
    for (;;) {
        door.cut_off_line.clear();
        simple_input(line, comment_width);
        newline();
        if (line == line_call_ending && door.exit_pending) line = door.cut_off_line;
        if (line.empty()) {
            lines.push_back(line);
            break;
        }
        lines.push_back(line);
        if (door.exit_pending) {
            lines.emplace_back();
            break;
        }
    }
    return lines;
}

}  // namespace

void leave_comment() {
    clear_screen();
    display_line(
        (colour_cyan() +
         std::string_view("Enter your comment, a blank response will return you to the menu"))
            .view());
    std::vector<Str255> lines = read_comment_lines();

    static TextFile file;
    assign_text_file(file, comment_file_name);
    text_append_record(file);  // creates the file when it is missing; one whole record
    io_check();
    checked_write_line(file, rule);
    checked_write_line(file, ("User : " + door.user_name).view());
    for (const auto& line : lines) checked_write_line(file, line.view());
    checked_write_line(file, rule);
    text_close(file);
    io_check();
}
