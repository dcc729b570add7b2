// The sysop function keys: one table from scan code to action and to the status-line
// view drawn after it. The keys come from the local keyboard as BIOS pairs (0, then the
// scan code); the display operation and the key wait hand the 0 to read_sysop_key.
#include "doorkit/sysop/sysop_keys.h"

#include <cstdint>
#include <new>

#include "doorkit/host/call_end.h"
#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/sysop/chat.h"
#include "doorkit/sysop/local_commands.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/text_helpers.h"

void toggle_host_flag(int offset) {
    set_field(door.pcb_sys.raw, offset, 2, pcb_switch_on(offset) ? " 0" : "-1");
}

void toggle_sysop_flag(char letter) {
    std::uint8_t& flag = door.pcb_sys.raw[pcbsys::sysop_flag];
    flag = flag == static_cast<std::uint8_t>(letter) ? ' ' : static_cast<std::uint8_t>(letter);
}

namespace {

constexpr std::uint8_t shift_f1 = 0x54;
constexpr std::uint8_t shift_f10 = 0x5D;
constexpr std::int32_t five_minutes = 300;

void printer_switch() {
    toggle_host_flag(pcbsys::printer);
}
void page_bell_switch() {
    toggle_host_flag(pcbsys::page_bell);
}
void caller_alarm_switch() {
    toggle_host_flag(pcbsys::caller_alarm);
}
void display_switch() {
    toggle_host_flag(pcbsys::display);
}
void next_flag() {
    toggle_sysop_flag('N');
}
void exit_flag() {
    toggle_sysop_flag('X');
}
void print_echo_switch() {
    door.print_echo = !door.print_echo;
}

void automatic_disconnect() {
    end_call(CallEnd::sysop_disconnect);
}

void chat_then_enter() {
    sysop_chat();
    force_enter();
}

void node_list_then_enter() {
    show_node_status();
    force_enter();
}

void more_time() {
    adjust_time_credit(five_minutes);
    time_limit_check();
}

void less_time() {
    adjust_time_credit(-five_minutes);
    time_limit_check();
}

void debug_log_switch() {
    if (door.debug_log_open)
        close_debug_log();
    else
        open_debug_log();
}

// The largest block the heap hands out, probed by halving from 640 KiB.
std::uint32_t largest_free_block() {
    std::uint32_t low = 0;
    std::uint32_t high = 655360;
    while (low < high) {
        std::uint32_t mid = low + (high - low + 1) / 2;
        char* block = new (std::nothrow) char[mid];
        if (block) {
            delete[] block;
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

// Alt-B: the offset of a stack variable (a rough measure of the stack) and the heap.
void memory_diagnostic() {
    volatile char marker = 0;
    auto offset = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&marker) & 0xFFFF);
    Str255 line = long_to_text(offset) + "/";
    line += long_to_text(static_cast<std::int32_t>(largest_free_block()));
    line += "\r\n";
    console_write(line.view());
}

// Shift-F1 ... Shift-F10: the sysop macro, then Enter, as if the caller typed it.
void type_macro(std::uint8_t scan) {
    int n = scan - shift_f1;  // 0-based macro index
    door.type_ahead = heap_text_value(door.host_cfg.sysop_macros[n]) + "\r";
}

void no_action() {}

struct SysopKey {
    std::uint8_t scan;
    void (*action)();
    StatusView view;
};

constexpr SysopKey sysop_keys[] = {
    {0x3D, printer_switch, StatusView::normal},        // F3
    {0x3E, page_bell_switch, StatusView::normal},      // F4
    {0x3F, sysop_shell, StatusView::normal},           // F5
    {0x41, caller_alarm_switch, StatusView::normal},   // F7
    {0x42, automatic_disconnect, StatusView::normal},  // F8
    {0x43, display_switch, StatusView::normal},        // F9
    {0x44, chat_then_enter, StatusView::normal},       // F10
    {0x48, more_time, StatusView::normal},             // Up arrow
    {0x50, less_time, StatusView::normal},             // Down arrow
    {0x30, memory_diagnostic, StatusView::normal},     // Alt-B
    {0x21, debug_log_switch, StatusView::normal},      // Alt-F
    {0x17, toggle_input_file, StatusView::normal},     // Alt-I
    {0x32, node_list_then_enter, StatusView::normal},  // Alt-M
    {0x31, next_flag, StatusView::normal},             // Alt-N
    {0x19, print_echo_switch, StatusView::normal},     // Alt-P
    {0x2D, exit_flag, StatusView::normal},             // Alt-X
    {0x47, no_action, StatusView::help},               // Home
    {0x49, no_action, StatusView::areas},              // PgUp
    {0x51, no_action, StatusView::caller},             // PgDn
};

}  // namespace

void read_sysop_key() {
    dispatch_sysop_key(read_local_key());
}

void dispatch_sysop_key(std::uint8_t scan_code) {
    StatusView view = StatusView::normal;
    if (scan_code >= shift_f1 && scan_code <= shift_f10) {
        type_macro(scan_code);
    } else {
        for (const SysopKey& key : sysop_keys) {
            if (key.scan != scan_code) continue;
            key.action();
            view = key.view;
            break;
        }
    }
    show_status_line(view);
}
