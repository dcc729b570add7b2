#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (fuzz/corpus/<target>/): small files in the
layouts the door reads, made like the test fixture's host system, plus a few of the
demo board's own files. Run it again after a layout change; the files are committed."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
DEMO = os.path.join(HERE, "..", "demo", "board", "C")


def field(buf, offset, width, text):
    data = text.encode("latin-1")[:width].ljust(width, b" ")
    buf[offset:offset + width] = data


def int16(buf, offset, value):
    buf[offset:offset + 2] = struct.pack("<h", value)


def pcboard_sys(speed="2400", graphics=b"Y", record=1, name="JOHN DOE"):
    r = bytearray(b" " * 128)
    field(r, 0, 2, "-1")
    field(r, 2, 2, " 0")
    field(r, 4, 2, " 0")
    field(r, 6, 2, " 0")
    field(r, 9, 2, "-1")
    r[11:12] = graphics
    field(r, 13, 5, "19200")
    field(r, 18, 5, speed)
    int16(r, 23, record)
    field(r, 25, 15, name.split()[0])
    field(r, 40, 12, "SECRET")
    int16(r, 52, 600)  # logged on at 10:00, the fuzz call's clock
    int16(r, 54, 0)
    field(r, 56, 5, "10:00")
    int16(r, 61, 120)
    r[63], r[64], r[65] = 0x11, 0x22, 0
    int16(r, 76, 0)
    int16(r, 78, 0)
    field(r, 80, 4, "")
    field(r, 84, 25, name)
    int16(r, 109, 120)
    r[125], r[126], r[127] = ord("1"), 0x7E, 0x7F
    return bytes(r)


def user_record(name="JOHN DOE", security=20, page_length=10, expiry="000000"):
    r = bytearray(400)
    field(r, 0, 25, name)
    field(r, 25, 24, "SPRINGFIELD")
    field(r, 49, 12, "PASSWORD")
    field(r, 61, 13, "555-0100")
    field(r, 74, 13, "555-0199")
    field(r, 87, 6, "260101")
    field(r, 93, 5, "09:00")
    r[107] = security
    int16(r, 108, 5)
    r[110] = page_length
    field(r, 123, 30, "")
    field(r, 153, 30, "")
    field(r, 185, 6, expiry)
    r[191] = 10
    for i in range(230, 390):
        r[i] = i & 0xFF
    return bytes(r)


def pcboard_dat(network=False, event=False):
    lines = ["0"] * 150
    values = {1: "*** PCBoard Version 14.5 ***", 2: "THE SYSOP", 4: " 0", 5: "-1",
              29: "USERS", 30: "CALLER", 41: "NODESTAT", 47: "CLOSING", 52: "COM1",
              56: "ATH1M0", 57: " 0", 61: " 0", 71: " 0", 78: " 0", 81: "-1", 89: "10",
              90: "-1" if network else " 0", 91: "1", 96: ".ZIP", 110: "40", 111: "37",
              112: "-1" if event else " 0", 113: "10:03", 114: "5", 116: " 0", 119: "1"}
    for n, v in values.items():
        lines[n - 1] = v
    for n in range(97, 107):
        lines[n - 1] = "MACRO %d" % (n - 96)
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


STORE_CONFIG = (
    "Interrupt\r\nThe Fuzz BBS\r\nAnn\r\nLantern\r\n\r\nHeading one\r\nHeading two\r\n"
    "Heading three\r\n02\r\nStreet address\r\nCity\r\nNUL\r\nUTIL\r\nThe Fuzz BBS\r\n"
    "1 Mill Street\r\nMillbrook\r\nVMADS\r\n01\r\nHardware Corner\r\nDEPT\r\n").encode()

DISPLAY = (b"@X1FWelcome, $FIRST$!\r\n@X0E$NAME$ on node $NODE$, $TIME$ minutes left.\r\n"
           b"\x1b[2J\x1b[1;33mSysop: $SYSOP$ ($C$/$B$ on COM$N$)\r\n;a line for mode 2\r\n"
           b"$CONF$ $SCRATCH$ $MAIL$ $R$ $@$\r\n\x1a after the end")

ANSI = (b"\x1b[2J\x1b[H\x1b[1;33;44mHello\x1b[0m\r\n\x1b[5;10HX\x1b[s\x1b[10A\x1b[u"
        b"\x1b[K\x1b[1K\x1b[2K\x1b[0J\x1b[1J\x1b[7;5;8m rev \x1b[=7h\x1b[?25l\x07\x08\t"
        b"line\nfeed\r\n" + bytes(range(0x80, 0x100)))


def node_record(status, node, name, city):
    return (status + " " + node.rjust(2)[:2] + name.ljust(25)[:25] + city.ljust(24)[:24]).encode()


def crlf(lines):
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


DOOR32 = ["2", "5", "57600", "Mystic BBS 1.12", "42", "Mary Ann Roe", "maryann", "55", "37",
          "1", "4"]

DOOR_SYS = (["COM2:", "19200", "8", "3", "38400", "N", "Y", "N", "Y", "Ann Lantern",
             "Millbrook, VT", "802 555-0101", "802 555-0102", "SECRET", "40", "12", "12/20/26",
             "2700", "45", "7E", "30", "N", "1,2", "1", "01/31/27", "9", "Z", "3", "4", "100",
             "9999"] + [""] * 21)
DOOR_SYS[34] = "Sam Sysop"
DOOR_SYS[49] = "Likes modems"


def write(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def demo(*parts):
    with open(os.path.join(DEMO, *parts), "rb") as f:
        return f.read()


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    write("pcboard_sys_fuzz", "remote", pcboard_sys())
    write("pcboard_sys_fuzz", "local", pcboard_sys(speed="Local", graphics=b"N"))
    write("pcboard_sys_fuzz", "seven_bit", pcboard_sys(speed="9600", graphics=b"7"))
    write("pcboard_sys_fuzz", "refused", pcboard_sys(record=-1))

    write("users_fuzz", "one", b"\x00" + user_record())
    write("users_fuzz", "two", b"\x01" + user_record() + user_record("MARY SMITH", 110, 23))
    write("users_fuzz", "expired", b"\x00" + user_record(expiry="250101"))
    write("users_fuzz", "short", b"\x00" + user_record()[:200])

    write("pcboard_dat_fuzz", "plain", pcboard_dat())
    write("pcboard_dat_fuzz", "network_event", pcboard_dat(network=True, event=True))
    write("pcboard_dat_fuzz", "comments", b"#first\r\n" + pcboard_dat().replace(b"\r\n0\r\n", b"\r\n#c\r\n0\r\n", 3))
    write("pcboard_dat_fuzz", "cut", b"\r\n".join(pcboard_dat().split(b"\r\n")[:60]))
    write("pcboard_dat_fuzz", "demo", demo("PCB", "PCBOARD.DAT"))

    write("store_config_fuzz", "one_department", STORE_CONFIG)
    write("store_config_fuzz", "demo", demo("QUORVAL", "QUORVAL.CNF"))
    write("store_config_fuzz", "refused", STORE_CONFIG.replace(b"02\r\n", b"07\r\n", 1))

    for flags, name in ((0, "remote"), (1, "mode2"), (2, "local"), (4 | 8, "graphics_nonstop")):
        write("display_file_fuzz", name, bytes([flags]) + DISPLAY)
    write("display_file_fuzz", "demo_dept", b"\x04" + demo("QUORVAL", "BOOKS", "dept.scrG"))
    write("display_file_fuzz", "demo_help", b"\x00" + demo("QUORVAL", "quorval.hlp"))

    write("node_status_fuzz", "three_nodes",
          node_record("A", "1", "JOHN DOE", "SPRINGFIELD") + node_record(" ", " ", "", "")
          + node_record("X", "3", "MARY SMITH", " no city") + node_record("C", "4", "SAM", "X"))
    write("node_status_fuzz", "many_nodes",
          b"".join(node_record("ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 26], str(i + 1), "CALLER %d" % i,
                               "TOWN") for i in range(30)))

    start = b"\rN\r\r"  # the title's pause, no help, the department's pause
    write("store_session_fuzz", "browse", b"\x00" + start + b"1\r\r2\r\r4\r\rH\r\rQ\r")
    write("store_session_fuzz", "browse_bios", b"\x01" + start + b"1 2\r\r\r4 NS\r\rQ\r")
    write("store_session_fuzz", "comment",
          b"\x00" + start + b"C\rHello sysop\rA second line\r\rY\r\rQ\r")
    write("store_session_fuzz", "card_order",
          b"\x00" + start + b"5\r\rAnn Caller\r12 Harbour Road\rMillbrook\r603-555-0199\rVisa\r"
          b"0927\r4111-2222-3333-4444\r4111-2222-3333-4444\rq\r\r\r"
          b"\r3\rWIDGET\r\r3\r9.95\rq\r\r\r\rQ\r")
    write("store_session_fuzz", "download", b"\x00" + start + b"3\rZ\r\rQ\r")
    # XOFF as the last thing sent (any later byte would resume): output stays paused for
    # the rest of the call, and the output waits end by the keyboard time-out.
    write("store_session_fuzz", "xoff", b"\x00" + start + b"1\r\r2\r\rQ\r\x13")
    write("store_session_fuzz", "telnet",
          b"\x02\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18\xff\xfa\x18\x00ansi\xff\xf0"
          + start.replace(b"\r", b"\r\x00") + b"1\r\n\r\n\xff\xffQ\r\x00")
    write("store_session_fuzz", "utf8",
          b"\x04" + start + b"C\r" + "h\u00e9llo \u2591 \U0001F600\r\r".encode() + b"Y\r\rQ\r")

    write("drop_files_fuzz", "door32", b"\x00" + crlf(DOOR32))
    write("drop_files_fuzz", "door32_local", b"\x00" + crlf(["0"] + DOOR32[1:]))
    write("drop_files_fuzz", "door_sys", b"\x01" + crlf(DOOR_SYS))
    write("drop_files_fuzz", "door_sys_31", b"\x01" + crlf(DOOR_SYS[:31]))
    write("drop_files_fuzz", "door_sys_cut", b"\x01" + crlf(DOOR_SYS[:12]))

    write("telnet_fuzz", "negotiation",
          b"\x05\xff\xfb\x01\xff\xfd\x03\xff\xfd\x18\xff\xfb\x00\xff\xfa\x18\x00xterm"
          b"\xff\xf0hello\r\n\xff\xff\r\x00abc\xff\xf1\xff\xf6")
    write("telnet_fuzz", "changing_mind", b"\x06" + b"\xff\xfb\x00\xff\xfc\x00" * 40)
    write("telnet_fuzz", "binary", b"\x01\xff\xfd\x00\xff\xfb\x00\x00\xff\xff\r\n\r\x00data")
    write("charset_fuzz", "utf8",
          "\x03h\u00e9llo \u2591\u2592\u2593 \u00a0\U0001F600".encode("utf-8")
          + b" \xc0\xaf\xed\xa0\x80\xe2\x96")

    write("ansi_driver_fuzz", "sequences", b"\x17" + ANSI)
    write("ansi_driver_fuzz", "small_window", b"\x04" + ANSI)
    write("ansi_driver_fuzz", "demo_title", b"\x18" + demo("QUORVAL", "quorval.scrG"))

    write("line_input_fuzz", "editing", b"\x28\x00hello\x08\x08 world\tend\x1bagain")
    write("line_input_fuzz", "control", b"\x05\x01abc\x0bdef\x13ghijklmnop\x7f\x01\x02\r\nnext")
    write("line_input_fuzz", "command", b"\xff\x04q;1 2,3 ns\r5 NS\rY")
    write("line_input_fuzz", "high", b"\x10\x02\x80\xa8\xe3\xe5\xfb\xff plain")


if __name__ == "__main__":
    main()
