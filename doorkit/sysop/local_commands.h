// Sysop local commands: the shell (F5), input from a file (Alt-I), the node list
// (Alt-M), and the caller's flagged files at "More:".
#pragma once

void sysop_shell();
void toggle_input_file();
void show_node_status();
void flag_files();
