// Sysop local commands: the shell (F5), input from a file (Alt-I), the node list
// (Alt-M), and the caller's flagged files at "More:".
#pragma once

// F5: the command interpreter on the local terminal while the caller waits.
void sysop_shell();
// Alt-I: asks the sysop for a file whose characters then come in as local keys, or
// stops the file being read.
void toggle_input_file();
// Alt-M: the host's nodes, who is on each and what they are doing, to both screens.
void show_node_status();
// F at "More:": shows, extends or empties the caller's list of flagged file names.
void flag_files();
