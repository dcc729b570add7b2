// Time accounting with the test clock: minutes used and left, credit, midnight, the
// scheduled event with its one-time message, the time limit, and the closing's
// minutes-used-today arithmetic.
#include "doorkit/host/door_startup.h"
#include "doorkit/host/pcboard_files.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/util/bytes.h"
#include "tests/kit/host_test_env.h"

namespace {

class TimeRules : public hosttest::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        start_remote();
        door.local_connection = true;
    }
    // Logged on at hh:mm with allowed minutes; the clock at now_h:now_m.
    void call(int logon_h, int logon_m, int allowed, int now_h, int now_m) {
        set_int16(door.pcb_sys.raw, pcbsys::logon_minute,
                  static_cast<std::int16_t>(logon_h * 60 + logon_m));
        set_int16(door.pcb_sys.raw, pcbsys::time_allowed, static_cast<std::int16_t>(allowed));
        for (int field : {pcbsys::conference_add, pcbsys::credit_minutes, pcbsys::earlier_use})
            set_int16(door.pcb_sys.raw, field, 0);
        set_clock(2026, 12, 22, now_h, now_m);
        door.last_tick = now_h * 3600 + now_m * 60;
    }
    void event(const char* at, int lead, bool keep_limit = false) {
        door.host_cfg.event_active = true;
        door.host_cfg.event_time = at;
        door.host_cfg.event_lead_minutes = lead;
        door.host_cfg.event_keep_limit = keep_limit;
    }
    // The host files read as at a normal start; output stays on the local screen.
    void read_all_for_closing() {
        start_remote();
        read_pcboard_sys();
        read_pcboard_dat();
        load_user();
        door.local_connection = true;
    }
    static std::int16_t sys(int offset) { return get_int16(door.pcb_sys.raw, offset); }
};

TEST_F(TimeRules, UsedAndLeft) {
    struct {
        int logon_h, logon_m, allowed, now_h, now_m, add, credit, earlier, used, left;
    } cases[] = {
        {12, 0, 60, 12, 12, 0, 0, 0, 12, 48},
        {23, 50, 60, 0, 10, 0, 0, 0, 20, 40},  // across midnight
        {10, 0, 30, 10, 40, 5, 3, -2, 40, -4},
        {0, 0, 1440, 23, 59, 0, 0, 0, 1439, 1},
    };
    for (const auto& c : cases) {
        call(c.logon_h, c.logon_m, c.allowed, c.now_h, c.now_m);
        set_int16(door.pcb_sys.raw, pcbsys::conference_add, static_cast<std::int16_t>(c.add));
        set_int16(door.pcb_sys.raw, pcbsys::credit_minutes, static_cast<std::int16_t>(c.credit));
        set_int16(door.pcb_sys.raw, pcbsys::earlier_use, static_cast<std::int16_t>(c.earlier));
        EXPECT_EQ(minutes_used(), c.used);
        EXPECT_EQ(minutes_left(), c.left);
        EXPECT_EQ(sys(pcbsys::minutes_left), c.left);
    }
}

TEST_F(TimeRules, CreditInWholeMinutes) {
    set_int16(door.pcb_sys.raw, pcbsys::credit_minutes, 10);
    for (auto [seconds, credit] : {std::pair{-300, 5}, {59, 5}, {61, 6}, {-59, 6}, {300, 11}}) {
        adjust_time_credit(seconds);
        EXPECT_EQ(sys(pcbsys::credit_minutes), credit) << seconds;
    }
}

TEST_F(TimeRules, NoEvent) {
    call(12, 0, 60, 12, 30);
    EXPECT_EQ(minutes_until_event(), 9999);
    event_check();
    EXPECT_EQ(sys(pcbsys::time_allowed), 60);
    EXPECT_FALSE(event_due());
}

// Logon 23:30, event 01:00 with 10 lead minutes, now 00:20: 30 minutes remain, so a
// caller with 60 minutes left loses 30, and the message shows once.
TEST_F(TimeRules, EventAcrossMidnightShortensTheLimitOnce) {
    call(23, 30, 110, 0, 20);  // 50 used, 60 left
    event("01:00", 10);
    EXPECT_EQ(minutes_until_event(), 30);
    event_check();
    EXPECT_EQ(minutes_left(), 30);
    EXPECT_EQ(sys(pcbsys::time_allowed), 80);
    EXPECT_FALSE(door.time_warning_pending);
    EXPECT_NE(hosttest::local_screen().find(
                  "Time limit reduced because an event is scheduled in 30 minutes."),
              std::string::npos);
    set_clock(2026, 12, 23, 0, 25);
    event_check();
    EXPECT_EQ(minutes_left(), 25);
    EXPECT_EQ(hosttest::local_screen().find("scheduled in 25"), std::string::npos);
}

TEST_F(TimeRules, EventDueOnlyAtItsOwnStart) {
    struct {
        int now_h, now_m;
        bool keep;
        int until;
        bool due;
    } cases[] = {
        {2, 51, false, -1, false},  // inside the lead time, before the start
        {3, 0, false, -10, true},
        {3, 0, true, -10, true},  // the limit is kept, the event still runs
        {1, 0, true, 110, false},
    };
    for (const auto& c : cases) {
        call(0, 30, 600, c.now_h, c.now_m);
        event("03:00", 10, c.keep);
        EXPECT_EQ(minutes_until_event(), c.until) << c.now_h << ":" << c.now_m;
        EXPECT_EQ(event_due(), c.due) << c.now_h << ":" << c.now_m;
        if (c.keep) {
            EXPECT_EQ(sys(pcbsys::time_allowed), 600);
        }
    }
}

TEST_F(TimeRules, TimeLimitOnlyForOrdinaryCallers) {
    for (auto [mode, ends] : {std::pair{'-', true}, {'N', true}, {'G', false}, {'K', false}}) {
        call(12, 0, 10, 12, 30);
        door.caller_mode = mode;
        door.exit_pending = false;
        time_limit_check();
        EXPECT_EQ(door.exit_pending, ends) << mode;
    }
    call(12, 0, 10, 12, 5);
    door.caller_mode = '-';
    door.exit_pending = false;
    time_limit_check();
    EXPECT_FALSE(door.exit_pending);
}

// A call from 23:50 to 00:10 reports 20 minutes and adds 10 (less credit) to a day that
// starts again from 0.
TEST_F(TimeRules, ClosingAcrossMidnight) {
    host.write();
    read_all_for_closing();
    call(23, 50, 60, 0, 10);
    set_clock(2026, 12, 23, 0, 10);
    set_int16(door.pcb_sys.raw, pcbsys::credit_minutes, 3);
    set_field(door.user_rec.raw, users::last_date_on, 6, "261222");
    set_int16(door.user_rec.raw, users::minutes_today, 45);
    closing_lines();
    EXPECT_EQ(get_field(door.user_rec.raw, users::last_date_on, 6), "261223");
    EXPECT_EQ(get_int16(door.user_rec.raw, users::minutes_today), 7);
    EXPECT_EQ(door.exit_stage, -77);
    auto log = host.caller_log_lines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], std::string("      Minutes Used: 20") + std::string(40, ' '));
    EXPECT_EQ(log[1].substr(0, 41), "12-23-26 (00:10)  JOHN DOE Off Abnormally");
    EXPECT_EQ(log[2], std::string(62, '*'));
}

}  // namespace
