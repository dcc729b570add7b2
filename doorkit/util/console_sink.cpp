// The local-screen-only output of the kit's utilities: a hook the local console fills.
#include "doorkit/util/console_sink.h"

namespace {
ConsoleSink g_sink = nullptr;
}

void set_console_sink(ConsoleSink sink) {
    g_sink = sink;
}

void util_console_write(std::string_view text) {
    if (g_sink) g_sink(text);
}
