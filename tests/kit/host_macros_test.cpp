// Display-file macros in their order with the ten-replacement limit, and the door file
// names derived at start-up.
#include "doorkit/host/macros.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/heap_text.h"
#include "tests/kit/host_test_env.h"

namespace {

// Checks how macros in display text are expanded and how the door's file names are built. The
// fixture fills the caller record, PCBOARD.SYS fields and host settings with fixed values, then
// derives the names from them, so a test can state its expected text exactly. Tests pass text
// through expand(), and a test that changes a field first sees the change in the result.
class Macros : public hosttest::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        start({"NONE", "C:\\PCB"});
        set_field(door.pcb_sys.raw, pcbsys::connect_speed, 5, "2400");
        set_field(door.pcb_sys.raw, pcbsys::port_speed, 5, "19200");
        // Logon at minute 600 (10:00) with 60 minutes allowed and a clock at 10:18 leaves 60 - 18
        // = 42, the value expected for $TIME$.
        set_int16(door.pcb_sys.raw, pcbsys::logon_minute, 600);
        set_int16(door.pcb_sys.raw, pcbsys::time_allowed, 60);
        for (int field : {pcbsys::conference_add, pcbsys::credit_minutes, pcbsys::earlier_use})
            set_int16(door.pcb_sys.raw, field, 0);
        set_clock(2026, 12, 22, 10, 18);
        door.last_tick = 10 * 3600 + 18 * 60;
        door.first_name = "JOHN";
        door.user_name = "JOHN DOE";
        door.com_port = 1;
        door.user_rec.raw[users::conf_macro] = 7;
        door.user_rec.raw[users::scratch_number] = 12;
        save_heap_text(door.host_cfg.sysop_name, "THE SYSOP");
        save_heap_text(door.host_cfg.node_number, "3");
        // Must come last: the names are built from the scratch number and node number set above.
        door_file_names();
    }
    // expand_macros() works in place on a Str255, so the text is copied in and the result copied
    // out.
    static std::string expand(const std::string& text) {
        Str255 line(text);
        expand_macros(line);
        return line.str();
    }
};

TEST_F(Macros, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"no dollar: FIRST NAME", "no dollar: FIRST NAME"},
        {"Hello $FIRST$, you have $TIME$ minutes", "Hello JOHN, you have 42 minutes"},
        {"$first$ stays", "$first$ stays"},
        {"[$C$][$B$]", "[2400 ][19200]"},
        {"$N$ $R$ $@$", "2 \\$DOOR.RES @C:\\PCB\\$DOOR.NAM"},
        {"$SCRATCH$ $MAIL$ $SYSOP$ $NAME$ $CONF$ $NODE$", "12.ZIP 12.ZIP THE SYSOP JOHN DOE 7 3"},
        {"$N$$N$$N$$N$$N$$N$$N$$N$$N$$N$$N$", "2222222222$N$"},
        {"$ alone $", "$ alone $"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(expand(in), out) << in;
}

TEST_F(Macros, LocalSpeedAndNoPort) {
    set_field(door.pcb_sys.raw, pcbsys::connect_speed, 5, "Local");
    // $N$ shows the port index plus one, so port 1 gives 2 and -1, no port, gives 0.
    door.com_port = -1;
    EXPECT_EQ(expand("$C$|$N$"), "Local|0");
}

// A value holding its own macro is replaced again, up to ten times in all.
TEST_F(Macros, ValueHoldingItsMacro) {
    door.first_name = "$FIRST$x";
    EXPECT_EQ(expand("$FIRST$"), "$FIRST$xxxxxxxxxx");
}

// A value naming a later macro is expanded by it; one naming an earlier macro is not.
TEST_F(Macros, ValueNamingAnotherMacro) {
    door.first_name = "$TIME$";
    door.user_name = "$C$";
    EXPECT_EQ(expand("$FIRST$ / $NAME$"), "42 / $C$");
}

TEST_F(Macros, CutAt255) {
    door.user_name = std::string(30, 'N');
    std::string line;
    // Ten names of 30 letters would make 300 characters; ten macros also stay within the
    // replacement limit, so the length alone cuts the result.
    for (int i = 0; i < 10; ++i) line += "$NAME$";
    EXPECT_EQ(expand(line), std::string(255, 'N'));
}

TEST_F(Macros, DoorFileNames) {
    EXPECT_EQ(door.scratch_name, "12.ZIP");
    EXPECT_EQ(door.mail_name, "12.ZIP");
    EXPECT_EQ(door.door_res_path, "\\$DOOR.RES");
    EXPECT_EQ(door.debug_log_name, "DEBUG.OUT");
    door.host_cfg.network = true;
    door.host_cfg.archive_ext = ".ARC";
    door.user_rec.raw[users::scratch_number] = 0;
    // Derived names do not follow their sources, so they are built again; with the network on,
    // node 3 enters the log name.
    door_file_names();
    EXPECT_EQ(door.debug_log_name, "DEBUG3.OUT");
    EXPECT_EQ(door.scratch_name, "0.ARC");
}

}  // namespace
