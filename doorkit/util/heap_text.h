// HeapText: a text kept on the heap as length, characters and a guard copy of the
// length. The kit keeps the texts read from PCBOARD.DAT this way for the whole run.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/str.h"

struct HeapText {
    std::uint8_t* block = nullptr;  // nil when no text is held
};

// Replaces whatever the pointer held; warns "out of heap, savestr: [...]" when low.
void save_heap_text(HeapText& pointer, std::string_view text);
// Releases the block; a damaged guard byte is run-time error 200.
void free_heap_text(HeapText& pointer);
// New value := current value + text (text cut to 128, result to 255).
void append_heap_text(HeapText& pointer, std::string_view text);
// The held text, or an empty text for a nil pointer.
Str255 heap_text_value(const HeapText& pointer);
