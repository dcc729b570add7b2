// Time accounting in the PCBOARD.SYS image, the time limit, and the host's scheduled
// event. All times are whole minutes since midnight except the accrual tick (seconds).
// A call may cross midnight: minutes before the logon minute count as the next day.
#include "doorkit/host/time_rules.h"

#include "doorkit/host/call_end.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/text_helpers.h"

namespace {

constexpr int day_minutes = 1440;
bool credit_guard = false;
bool limit_guard = false;

std::int16_t sys_int(int offset) {
    return get_int16(door.pcb_sys.raw, offset);
}
void set_sys_int(int offset, std::int32_t value) {
    if (value > 32767) value = 32767;
    if (value < -32768) value = -32768;
    set_int16(door.pcb_sys.raw, offset, static_cast<std::int16_t>(value));
}

// A two-character part of the event time as a number; 0 when it is not one.
int two_digit_value(const Str<7>& t, std::size_t at) {
    int value = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
        char c = i < t.size() ? t[i] : ' ';
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::int16_t minutes_used() {
    std::int32_t now = minutes_since_midnight();
    std::int32_t logon = sys_int(pcbsys::logon_minute);
    if (now < logon) now += day_minutes;
    return static_cast<std::int16_t>(now - logon);
}

std::int16_t minutes_left() {
    std::int32_t elapsed = seconds_since_midnight() - door.last_tick;
    if (elapsed > 60) accrue_time();
    std::int32_t left = std::int32_t{sys_int(pcbsys::time_allowed)} - minutes_used() +
                        sys_int(pcbsys::conference_add) + sys_int(pcbsys::credit_minutes) +
                        sys_int(pcbsys::earlier_use);
    set_sys_int(pcbsys::minutes_left, left);
    return sys_int(pcbsys::minutes_left);
}

std::int16_t minutes_until_event() {
    const PcbDatSettings& c = door.host_cfg;
    if (!c.event_active) return 9999;
    std::int32_t now = minutes_since_midnight();
    std::int32_t logon = sys_int(pcbsys::logon_minute);
    std::int32_t event = two_digit_value(c.event_time, 0) * 60 + two_digit_value(c.event_time, 3);
    if (event < logon) event += day_minutes;
    if (now < logon) now += day_minutes;
    return static_cast<std::int16_t>(event - (now + c.event_lead_minutes));
}

void event_check() {
    if (!door.host_cfg.event_active || door.host_cfg.event_keep_limit) return;
    std::int16_t until = minutes_until_event();
    std::int16_t left = minutes_left();
    if (until >= left) return;
    if (door.time_warning_pending) {
        newline();
        display_line(("Time limit reduced because an event is scheduled in " + int_to_text(until) +
                      " minutes.")
                         .view());
        door.time_warning_pending = false;
    }
    set_sys_int(pcbsys::time_allowed, std::int32_t{sys_int(pcbsys::time_allowed)} + (until - left));
}

bool event_due() {
    if (!door.host_cfg.event_active) return false;
    event_check();
    return minutes_until_event() + door.host_cfg.event_lead_minutes < 1;
}

void time_limit_check() {
    if (limit_guard) return;
    limit_guard = true;
    take_end_signals();
    bool enforced = door.caller_mode == '-' || door.caller_mode == 'N';
    if (enforced && !door.chat_active && !door.exit_pending && minutes_left() <= 0)
        end_call(CallEnd::time_limit);
    limit_guard = false;
}

// The time left only changes at a new minute of the clock (or through the sysop's
// keys, which wake the wait anyway); the scheduled event works through it, since the
// event check keeps the time left at the minutes until the event.
std::int64_t time_limit_due_millis() {
    bool enforced = door.caller_mode == '-' || door.caller_mode == 'N';
    if (!enforced || door.chat_active || door.exit_pending) return -1;
    std::int16_t left = minutes_left();
    if (left <= 0) return 0;
    std::int64_t to_next_minute = 60000 - millis_since_midnight() % 60000;
    return to_next_minute + std::int64_t{left - 1} * 60000;
}

void show_time_left(bool show_used) {
    display_yellow("(");
    if (show_used) display_green((int_to_text(minutes_used()) + " used, ").view());
    display_red((int_to_text(minutes_left()) + " left").view());
    display_yellow(") ");
}

void adjust_time_credit(std::int32_t seconds) {
    if (credit_guard) return;
    credit_guard = true;
    set_sys_int(pcbsys::credit_minutes,
                std::int32_t{sys_int(pcbsys::credit_minutes)} + seconds / 60);
    event_check();
    credit_guard = false;
}

void accrue_time() {
    adjust_time_credit(0);
    door.last_tick = seconds_since_midnight();
}

void set_activity(char code) {
    if (code == door.activity_code) return;
    accrue_time();
    door.activity_code = code;
    show_status_line(StatusView::normal);
}
