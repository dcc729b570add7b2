// Time accounting, the time limit and the host's scheduled event.
#pragma once

#include <cstdint>

std::int16_t minutes_used();
std::int16_t minutes_left();  // also stored in PCBOARD.SYS byte 109
std::int16_t minutes_until_event();
void event_check();
bool event_due();
void time_limit_check();
// Milliseconds until time_limit_check would end the call (the new minute of the clock
// at which the time left reaches 0), or -1 when it cannot while nothing else happens.
std::int64_t time_limit_due_millis();
void show_time_left(bool show_used);
void adjust_time_credit(std::int32_t seconds);
void accrue_time();
void set_activity(char code);
