// Where the kit's utilities write their local-screen-only lines (DOS error lines, the
// low-heap warning). The local console installs its BIOS writer here at start-up;
// until then the lines go nowhere.
#pragma once

#include <string_view>

using ConsoleSink = void (*)(std::string_view text);
void set_console_sink(ConsoleSink sink);
void util_console_write(std::string_view text);
