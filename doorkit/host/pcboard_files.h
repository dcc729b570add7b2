// PCBoard's door files: PCBOARD.SYS, PCBOARD.DAT and the caller's USERS record.
#pragma once

#include <cstdint>

#include "doorkit/host/door_state.h"

void read_pcboard_sys();
void read_pcboard_dat();
void load_user();
void save_user();
void read_user_record(PcbUserRecord& record, std::int16_t number);
void write_user_record(const PcbUserRecord& record, std::int16_t number);
void write_pcboard_sys();
