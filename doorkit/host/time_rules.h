// Time accounting, the time limit and the host's scheduled event.
#pragma once

#include <cstdint>

std::int16_t minutes_used();
std::int16_t minutes_left();  // also stored in PCBOARD.SYS byte 109
std::int16_t minutes_until_event();
void event_check();
bool event_due();
void time_limit_check();
void show_time_left(bool show_used);
void adjust_time_credit(std::int32_t seconds);
void accrue_time();
void set_activity(char code);
