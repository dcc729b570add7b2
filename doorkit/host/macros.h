// Display-file macros ($C$ ... $NODE$) and the door file names.
#pragma once

#include "doorkit/util/str.h"

void expand_macros(Str255& line);
void door_file_names();
