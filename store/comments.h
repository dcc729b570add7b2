// Main-menu item C: a comment for the sysop, appended as one framed record to
// COMMENT.DAT in the door's current directory.
#pragma once

void leave_comment();
