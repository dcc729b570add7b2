// The store's settings: StoreConfig and its 26 departments, read once per call from the
// store configuration file (the door's first parameter) by load_store_config.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/str.h"

constexpr int max_departments = 26;
constexpr int max_address_prompts = 6;

struct Department {
    Str<30> name;
    Str<40> location;  // directory of the department's files; ends with a backslash
};

struct StoreConfig {
    Str255 comm_driver_line;
    Str255 bbs_name;
    Str255 sysop_first_name;
    Str255 sysop_last_name;
    Str255 reserved_line;
    Str255 heading_lines[3];
    std::int16_t address_prompt_count = 0;
    Str255 address_prompts[max_address_prompts];  // [0] is question 1
    Str<40> order_note;                           // upper case; empty for "NUL"
    Str255 utility_dir;                           // ends with a backslash
    Str255 remit_to_lines[3];
    Str255 card_line;
    Str255 card_names;
    std::int16_t department_count = 0;
    Department departments[max_departments];  // [0] is department 1
    // The public key file that seals card orders: the optional line "SEAL=file" after
    // the last department; empty for orders in the clear.
    Str255 order_key_file;
    // The program told of each new order: the optional line "NOTIFY=program" after the
    // last department (before or after the SEAL= line); empty for none.
    Str255 notify_program;
};

// The configuration line's marker for the order notice program.
constexpr std::string_view kNotifyLinePrefix = "NOTIFY=";

extern StoreConfig store_config;

// Empties every field and department slot.
void clear_store_config();

// Fills store_config from the file named by door.config_file_name. A file that cannot
// be read ends the run through the run-time error path; a department count outside
// 1..26 or more than 6 address questions is refused with a fatal error naming the file.
void load_store_config();

// The next line of the configuration file (a missing line reads as empty).
using ConfigLineReader = Str255 (*)(void* context);
// The reading steps of load_store_config over any line source. Returns the refusal
// message (naming file_name) for counts outside the tables, else an empty text; reading
// stops at the refused count. Exposed so the rules can be checked line by line.
Str255 parse_store_config(ConfigLineReader next_line, void* context, std::string_view file_name);

// card_names from card_line: one name per known letter, last letter first.
Str255 build_card_names(std::string_view card_line);

// Card orders are on unless card_line begins with a capital N.
bool card_orders_enabled();

// Department number n (1-based), as the store's screens use it.
Department& department(int n);
