#!/usr/bin/env python3
"""Writes the Quorval demo board into demo/board/ (or the directory given).

Everything here is made by this script: the PCBoard host files (PCBOARD.DAT with its 150
lines, a USERS file holding the sysop's record), the store configuration with three
departments, and every display file, each ANSI one next to its plain variant (the "G"
name). Files are DOS text (CR LF, a closing Ctrl-Z) in code page 437.
"""
import os
import struct
import sys

ESC = "\x1b["
CRLF = "\r\n"


def sgr(*codes):
    return ESC + ";".join(str(c) for c in codes) + "m"


RESET = sgr(0)
# Bright foregrounds, as the door's own colours.
RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = (sgr(1, c) for c in range(31, 38))
DIM_CYAN, DIM_WHITE, DIM_BLUE, DIM_MAGENTA = sgr(0, 36), sgr(0, 37), sgr(0, 34), sgr(0, 35)

# Code page 437 pieces, kept as the bytes they are.
LIGHT, MEDIUM, DARK, FULL = "\xb0", "\xb1", "\xb2", "\xdb"
UPPER, LOWER = "\xdf", "\xdc"
TL, TR, BL, BR, HZ, VT = "\xc9", "\xbb", "\xc8", "\xbc", "\xcd", "\xba"
SQUARE, DOT = "\xfe", "\xf9"


def write(path, lines, ctrl_z=True):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = "".join(line + CRLF for line in lines)
    if ctrl_z:
        data += "\x1a"
    with open(path, "wb") as f:
        f.write(data.encode("latin-1"))


# --- Block letters for the title screen: five rows per letter. -----------------
FONT = {
    "Q": [" ### ", "#   #", "#   #", "#  ##", " ####"],
    "U": ["#   #", "#   #", "#   #", "#   #", " ### "],
    "O": [" ### ", "#   #", "#   #", "#   #", " ### "],
    "R": ["#### ", "#   #", "#### ", "#  # ", "#   #"],
    "V": ["#   #", "#   #", "#   #", " # # ", "  #  "],
    "A": [" ### ", "#   #", "#####", "#   #", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#####"],
}


def block_word(word, colours):
    rows = []
    for r in range(5):
        row = ""
        for i, ch in enumerate(word):
            glyph = FONT[ch][r].replace("#", FULL + FULL).replace(" ", "  ")
            row += colours[i % len(colours)] + glyph + " "
        rows.append(row.rstrip())
    return rows


def shade_bar(width, colour_a, colour_b):
    """A band that runs light to dark and back: the store's frame motif."""
    steps = [LIGHT, MEDIUM, DARK, FULL, DARK, MEDIUM]
    out, last = "", None
    for i in range(width):
        colour = colour_a if (i // 6) % 2 == 0 else colour_b
        if colour != last:
            out += colour
            last = colour
        out += steps[i % len(steps)]
    return out


def framed(lines, width, frame_colour, text_colour, ansi):
    """A double-line box around lines of plain text, each padded to width."""
    if ansi:
        top = frame_colour + TL + HZ * width + TR
        bottom = frame_colour + BL + HZ * width + BR
        body = [frame_colour + VT + text_colour + t.ljust(width) + frame_colour + VT
                for t in lines]
    else:
        top = "+" + "-" * width + "+"
        bottom = top
        body = ["|" + t.ljust(width) + "|" for t in lines]
    return [top] + body + [bottom]


def indent(lines, n):
    return [" " * n + l for l in lines]


# --- The store: three departments. ---------------------------------------------
DEPARTMENTS = [
    {
        "dir": "HARDWARE",
        "name": "Hardware Corner",
        "tagline": "Modems, drives and cards for the PC",
        "colour": CYAN,
        "icon": [
            "   .--------------------.    ",
            "   |  [=]  ::::  (o)  |=|    ",
            "   |  modem  2400/9600  |    ",
            "   '--------------------'    ",
        ],
        "products": [
            ("HW-101", "Hayes-compatible 2400 baud modem, external", 89.95,
             ["Full Hayes AT command set, auto-answer, speaker with volume",
              "knob. Comes with a 6 ft RS-232 cable and a phone cord."]),
            ("HW-102", "9600 baud V.32 modem with error correction", 329.00,
             ["V.32 and V.42bis, MNP 2-5. Cuts your long-distance bill in half",
              "on big downloads. Front-panel status lights."]),
            ("HW-201", "40 MB hard card, half length", 249.50,
             ["Plug it in an 8-bit slot and go: no cables, no controller.",
              "28 ms access time, parks its heads by itself."]),
            ("HW-305", "16550 serial card, two ports", 39.95,
             ["Buffered UARTs for high-speed lines under multitaskers.",
              "COM1 to COM4, IRQ 2 to 7 by jumper."]),
        ],
    },
    {
        "dir": "SOFTWARE",
        "name": "Software Library",
        "tagline": "Registered shareware and utilities on disk",
        "colour": GREEN,
        "icon": [
            "    ______________           ",
            "   |[]  DISK 1 of 3|         ",
            "   |    .------.   |         ",
            "   |____|______|___|         ",
        ],
        "products": [
            ("SW-010", "Door kit starter pack (3 disks, 5.25 in)", 25.00,
             ["Everything a sysop needs to run doors: sample batch files,",
              "a door menu and a how-to for PCBoard node setups."]),
            ("SW-020", "Terminal program, registered copy", 35.00,
             ["ANSI and AVATAR emulation, Zmodem with crash recovery,",
              "a dialing directory of 200 entries and script language."]),
            ("SW-030", "Disk utilities collection", 19.95,
             ["Unerase, defragment, sector editor and a fast file finder.",
              "Runs from a floppy in 256 KB."]),
        ],
    },
    {
        "dir": "BOOKS",
        "name": "Books & Manuals",
        "tagline": "Printed guides for sysops and callers",
        "colour": YELLOW,
        "icon": [
            "     _______  _______        ",
            "    /      / /      /|       ",
            "   /  BBS / / DOS  / |       ",
            "  /______/ /______/  /       ",
        ],
        "products": [
            ("BK-001", "The Sysop's Handbook, 2nd edition", 24.95,
             ["Running a multi-node board: hardware, doors, events, and",
              "keeping callers happy. 380 pages, spiral bound."]),
            ("BK-002", "Modem Communications Made Simple", 16.95,
             ["From AT commands to file transfer protocols, explained",
              "for the new caller. With a quick reference card."]),
            ("BK-003", "DOS 3.3 Pocket Reference", 9.95,
             ["Every command and switch on 96 pocket-size pages."]),
        ],
    },
]

BBS_NAME = "The Lantern Post BBS"


def dept_screen(d, ansi):
    c = d["colour"]
    lines = []
    if ansi:
        lines.append(shade_bar(78, c, DIM_BLUE))
        lines.append("")
    box = framed(["", "   " + d["name"].upper(), "", "   " + d["tagline"], ""], 50,
                 c if ansi else "", WHITE if ansi else "", ansi)
    if ansi:
        box[2] = box[2].replace(d["name"].upper(), YELLOW + d["name"].upper() + WHITE)
    lines += indent(box, 14)
    lines.append("")
    icon_colour = DIM_WHITE if ansi else ""
    lines += [" " * 24 + icon_colour + row for row in d["icon"]]
    lines.append("")
    count = len(d["products"])
    note = "%d products in this department - see the price list for today's prices." % count
    lines.append((GREEN if ansi else "") + "  " + note)
    if ansi:
        lines.append("")
        lines.append(shade_bar(78, c, DIM_BLUE) + RESET)
    return lines


def describ(d, ansi):
    c = d["colour"] if ansi else ""
    w = WHITE if ansi else ""
    g = GREEN if ansi else ""
    lines = [c + "  " + d["name"].upper() + " - PRODUCT DESCRIPTIONS", c + "  " + "=" * 50, ""]
    for code, title, _price, text in d["products"]:
        lines.append(w + "  " + code + "  " + (YELLOW if ansi else "") + title)
        lines += [g + "          " + t for t in text]
        lines.append("")
    lines.append((DIM_WHITE if ansi else "") + "  Prices are on the price list (menu item 2)." +
                 (RESET if ansi else ""))
    return lines


def prices(d):
    # prices.lst also goes into the download archive, so it stays plain text.
    lines = ["  " + d["name"].upper() + " - PRICE LIST", "", "  Code     Item" + " " * 44 + "Price",
             "  " + "-" * 68]
    for code, title, price, _text in d["products"]:
        lines.append("  %-8s %-48s %8.2f" % (code, title, price))
    lines += ["  " + "-" * 68, "  Shipping: add 4.50 per order within the country.",
              "  Prices in US dollars; subject to change without notice."]
    return lines


def howto(ansi):
    y = YELLOW if ansi else ""
    w = WHITE if ansi else ""
    g = GREEN if ansi else ""
    return [
        y + "  HOW TO ORDER",
        "",
        w + "  1. By mail: take option 3 from the menu to download the order form and",
        w + "     the price list, print the form, fill it in and send it with a check.",
        w + "  2. By credit card: take option 5 and answer the questions. Your order is",
        w + "     processed by hand within two working days.",
        "",
        g + "  Questions? Leave the sysop a comment with option C, $FIRST$.",
        (RESET if ansi else ""),
    ]


def title_screen(ansi):
    if not ansi:
        return [
            "",
            "          ###  #  #  ###  ###  #   #  ###  #",
            "         #   # #  # #   # #  # #   # #   # #",
            "         #   # #  # #   # ###   # #  ##### #",
            "          #### ###   ###  #  #   #   #   # ####",
            "",
            "                      The mail-order store of",
            "                      " + BBS_NAME,
            "",
        ]
    lines = [shade_bar(78, MAGENTA, DIM_MAGENTA), ""]
    lines += indent(block_word("QUORVAL", [CYAN, CYAN, BLUE, BLUE, MAGENTA, MAGENTA, RED]), 1)
    lines += ["", WHITE + "                      The mail-order store of " + YELLOW + BBS_NAME,
              "", shade_bar(78, MAGENTA, DIM_MAGENTA) + RESET]
    return lines


def help_screen(ansi):
    k = (lambda s: YELLOW + s + WHITE) if ansi else (lambda s: s)
    head = CYAN if ansi else ""
    w = WHITE if ansi else ""
    lines = [head + "  USING THE STORE", ""]
    lines += [w + t for t in [
        "  At the department menu type the number of a department, or " + k("Q") +
        " to leave.",
        "  In a department:",
        "     " + k("1") + "  reads the product descriptions",
        "     " + k("2") + "  shows the price list",
        "     " + k("3") + "  sends you the order form and price list as a ZIP file",
        "     " + k("4") + "  tells you how to order",
        "     " + k("5") + "  takes an order by credit card (when the store accepts cards)",
        "     " + k("C") + "  leaves the sysop a comment",
        "     " + k("Q") + "  goes back to the department menu",
        "",
        "  You may type several choices on one line, for example  2 Q",
        "  At a More: prompt, NS shows the rest without stopping.",
    ]]
    if ansi:
        lines.append(RESET)
    return lines


def store_config():
    lines = [
        "Interrupt",                   # 1 communications driver
        BBS_NAME,                      # 2
        "Ann",                         # 3
        "Lantern",                     # 4
        "",                            # 5 reserved
        "Everything a sysop needs, shipped to your door",
        BBS_NAME + "  -  Millbrook, Vermont",
        "Data (802) 555-0143   Voice (802) 555-0144",
        "03",                          # address questions, two digits as quorsetup writes
        "Street address",
        "City, state and ZIP code",
        "Country",
        "NUL",                         # order note: none
        "C:\\QUORVAL\\UTIL",           # utility directory
        BBS_NAME,
        "12 Mill Street",
        "Millbrook, VT 05751",
        "VM",                          # cards
        "%02d" % len(DEPARTMENTS),
    ]
    for d in DEPARTMENTS:
        lines += [d["name"], "C:\\QUORVAL\\" + d["dir"]]
    return lines


def pcboard_dat():
    lines = ["0"] * 150
    values = {
        1: "*** PCBoard Version 14.5 ***",
        2: "ANN LANTERN",
        4: "-1",
        5: "-1",                       # the sysop's own keyboard starts with colour
        25: "", 26: "",
        29: "C:\\PCB\\MAIN\\USERS",
        30: "C:\\PCB\\MAIN\\CALLER",
        41: "C:\\PCB\\MAIN\\USERNET.DAT",
        47: "C:\\PCB\\GEN\\CLOSING",
        52: "NONE",
        53: "0", 54: " 0", 55: "", 56: "ATH1M0", 57: " 0", 58: " 0",
        61: " 0", 71: " 0", 72: " 0", 77: " 0", 78: " 0", 81: " 0", 82: " 0",
        84: " 0", 86: " 0", 87: " 0",
        89: "5",
        90: " 0",
        91: "1",
        92: "0",
        94: "",
        96: ".ZIP",
        107: "",
        109: "0",
        110: "40",
        111: "0;37",
        112: " 0",
        113: "04:00",
        114: "5",
        115: " 0", 116: " 0", 118: " 0",
        119: "1",
        120: "0",
        149: "0",
    }
    for n in range(97, 107):
        values[n] = ""
    for n in list(range(31, 39)) + [28, 42, 46]:
        values.setdefault(n, "")
    # A line that starts with "#" would be passed over by the skipping reads.
    for n, v in values.items():
        lines[n - 1] = v
    return lines


def users_record():
    rec = bytearray(b" " * 400)

    def text(off, width, s):
        rec[off:off + width] = s.encode("latin-1").ljust(width)[:width]

    text(0, 25, "SYSOP")
    text(25, 24, "Millbrook, VT")
    text(49, 12, "LANTERN")
    text(61, 13, "802-555-0143")
    text(74, 13, "802-555-0144")
    text(87, 6, "261201")
    text(93, 5, "20:15")
    rec[107] = 110
    struct.pack_into("<h", rec, 108, 1742)
    rec[110] = 23
    struct.pack_into("<h", rec, 111, 12)
    struct.pack_into("<h", rec, 113, 48)
    text(123, 30, "The sysop's own record")
    text(153, 30, "")
    struct.pack_into("<h", rec, 183, 0)
    text(185, 6, "000000")
    rec[191] = 10
    rec[192] = 0
    rec[208:224] = bytes(16)       # byte counts: MBF zero
    rec[392] = 0x04 | 0x01          # hot keys on: the store clears it
    rec[393] = 0
    rec[394] = 1
    return bytes(rec)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "board")
    c = os.path.join(out, "C")
    write(os.path.join(c, "PCB", "PCBOARD.DAT"), pcboard_dat(), ctrl_z=False)
    os.makedirs(os.path.join(c, "PCB", "MAIN"), exist_ok=True)
    with open(os.path.join(c, "PCB", "MAIN", "USERS"), "wb") as f:
        f.write(users_record())
    write(os.path.join(c, "PCB", "GEN", "CLOSING"),
          ["", "  Thanks for visiting " + BBS_NAME + ". Call again soon!", ""])
    store = os.path.join(c, "QUORVAL")
    write(os.path.join(store, "QUORVAL.CNF"), store_config(), ctrl_z=False)
    write(os.path.join(store, "quorval.scr"), title_screen(False))
    write(os.path.join(store, "quorval.scrG"), title_screen(True))
    write(os.path.join(store, "quorval.hlp"), help_screen(False))
    write(os.path.join(store, "quorval.hlpG"), help_screen(True))
    os.makedirs(os.path.join(store, "UTIL"), exist_ok=True)
    for d in DEPARTMENTS:
        dd = os.path.join(store, d["dir"])
        write(os.path.join(dd, "dept.scr"), dept_screen(d, False))
        write(os.path.join(dd, "dept.scrG"), dept_screen(d, True))
        write(os.path.join(dd, "describ.lst"), describ(d, False))
        write(os.path.join(dd, "describ.lstG"), describ(d, True))
        write(os.path.join(dd, "prices.lst"), prices(d))
        write(os.path.join(dd, "howto.lst"), howto(False))
        write(os.path.join(dd, "howto.lstG"), howto(True))


if __name__ == "__main__":
    main()
