// Builds the temporary PCBoard system of host_fixture.h byte by byte.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace qtest {

HostRecord::HostRecord(std::size_t size, char fill) : bytes_(size, fill) {}

// Exactly width bytes change: JOHN in 15 becomes four letters and eleven spaces, and a longer
// value is cut. A position outside the record throws through at().
HostRecord& HostRecord::text(int offset, int width, std::string_view value) {
    for (int i = 0; i < width; ++i)
        bytes_.at(static_cast<std::size_t>(offset + i)) =
            i < static_cast<int>(value.size()) ? value[static_cast<std::size_t>(i)] : ' ';
    return *this;
}

// Low byte first: 120 is stored as 78 00 hex and -1 as FF FF.
HostRecord& HostRecord::int16(int offset, std::int16_t value) {
    auto u = static_cast<std::uint16_t>(value);
    bytes_.at(static_cast<std::size_t>(offset)) = static_cast<char>(u & 0xFF);
    bytes_.at(static_cast<std::size_t>(offset + 1)) = static_cast<char>(u >> 8);
    return *this;
}

HostRecord& HostRecord::byte(int offset, std::uint8_t value) {
    bytes_.at(static_cast<std::size_t>(offset)) = static_cast<char>(value);
    return *this;
}

// Reading past the end gives an empty text, or 0 in the numeric getters, instead of throwing. A
// test can therefore query the empty record that read_user returns for a missing one.
std::string HostRecord::get_text(int offset, int width) const {
    if (offset + width > static_cast<int>(bytes_.size())) return {};
    return bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(width));
}

std::int16_t HostRecord::get_int16(int offset) const {
    if (offset + 2 > static_cast<int>(bytes_.size())) return 0;
    // Taken as unsigned, or a low byte such as C8 hex would be sign-extended and spoil the high
    // byte in the OR below.
    auto lo = static_cast<std::uint8_t>(bytes_[static_cast<std::size_t>(offset)]);
    auto hi = static_cast<std::uint8_t>(bytes_[static_cast<std::size_t>(offset + 1)]);
    return static_cast<std::int16_t>(lo | (hi << 8));
}

std::uint8_t HostRecord::get_byte(int offset) const {
    if (offset >= static_cast<int>(bytes_.size())) return 0;
    return static_cast<std::uint8_t>(bytes_[static_cast<std::size_t>(offset)]);
}

HostRecord default_pcboard_sys() {
    // Logged on now, so a test that runs on the real clock has its whole allowance.
    std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    // Five characters and the closing zero. The same local time goes in twice, as minutes since
    // midnight at offset 52 and as text at 56: 13:05 gives 785 and "13:05".
    char hhmm[6];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", now.tm_hour, now.tm_min);
    // Filled with blanks, so an offset that is not set below reads as a space, not as zero.
    HostRecord r(128, ' ');
    r.text(0, 2, "-1")     // display on
        .text(2, 2, " 0")  // printer off
        .text(4, 2, " 0")  // page bell off
        .text(6, 2, " 0")  // caller alarm off
        .byte(8, ' ')      // sysop flag
        .text(9, 2, "-1")  // error corrected
        .byte(11, 'Y')     // ANSI graphics
        .byte(12, ' ')
        .text(13, 5, "19200")
        .text(18, 5, "2400")
        .int16(23, 1)
        .text(25, 15, "JOHN")
        .text(40, 12, "SECRET")  // not interpreted by the door: must come back as is
        .int16(52, static_cast<std::int16_t>(now.tm_hour * 60 + now.tm_min))
        .int16(54, 0)
        .text(56, 5, hhmm)
        .int16(61, 120)
        .byte(63, 0x11)
        .byte(64, 0x22)
        .byte(65, 0)
        .int16(76, 0)
        .int16(78, 0)
        .text(80, 4, "")
        .text(84, 25, "JOHN DOE")
        .int16(109, 120)
        .byte(125, '1')
        .byte(126, 0x7E)
        .byte(127, 0x7F);
    return r;
}

HostRecord default_user_record() {
    // Zero-filled, unlike PCBOARD.SYS. Offsets 230 to 389 later receive the low byte of their own
    // offset, so 230 holds E6 hex and 256 holds 00.
    HostRecord r(400, '\0');
    r.text(0, 25, "JOHN DOE")
        .text(25, 24, "SPRINGFIELD")
        .text(49, 12, "PASSWORD")
        .text(61, 13, "555-0100")
        .text(74, 13, "555-0199")
        .text(87, 6, "260101")
        .text(93, 5, "09:00")
        .byte(107, 20)
        .int16(108, 5)
        .byte(110, 23)
        .int16(111, 0)
        .int16(113, 0)
        .text(123, 30, "")
        .text(153, 30, "")
        .int16(183, 0)
        .text(185, 6, "000000")
        .byte(191, 10)
        .byte(192, 0);
    // Bytes the door never interprets, made recognisable so a write-back can be checked.
    for (int i = 230; i < 390; ++i) r.byte(i, static_cast<std::uint8_t>(i & 0xFF));
    return r;
}

PcbDat& PcbDat::set(int line, std::string_view value) {
    if (line < 1) throw std::out_of_range("PCBOARD.DAT line");
    if (static_cast<std::size_t>(line) > lines_.size())
        lines_.resize(static_cast<std::size_t>(line));
    lines_[static_cast<std::size_t>(line - 1)] = std::string(value);
    return *this;
}

PcbDat& PcbDat::insert_before(int line, std::string_view value) {
    lines_.insert(lines_.begin() + (line - 1), std::string(value));
    return *this;
}

std::string PcbDat::bytes() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\r\n";
    return out;
}

namespace {

// The default PCBOARD.DAT: every line filled with a value of its kind.
void fill_default_dat(PcbDat& dat, const std::string& dir) {
    // This pass must come first, as the calls below overwrite the lines that need something other
    // than "0".
    for (int i = 1; i <= 150; ++i) dat.set(i, "0");
    dat.set(1, "*** PCBoard Version 14.5 ***");
    dat.set(2, "THE SYSOP");
    dat.set(4, " 0");
    dat.set(5, "-1");
    dat.set(29, dir + "/USERS");
    dat.set(30, dir + "/CALLER");
    dat.set(41, dir + "/NODESTAT");
    dat.set(47, dir + "/CLOSING");
    dat.set(52, "COM1");
    dat.set(56, "ATH1M0");
    dat.set(57, " 0");
    dat.set(61, " 0");
    dat.set(71, " 0");
    dat.set(78, " 0");
    dat.set(81, " 0");
    dat.set(89, "10");
    dat.set(90, " 0");
    dat.set(91, "1");
    dat.set(96, ".ZIP");
    for (int i = 97; i <= 106; ++i) dat.set(i, "");
    dat.set(110, "40");
    dat.set(111, "37");
    dat.set(112, " 0");
    dat.set(113, "03:00");
    dat.set(114, "5");
    dat.set(116, " 0");
    dat.set(119, "1");
}

}  // namespace

// dir is kept as a reference, so the TempDir must outlive this object.
HostSystem::HostSystem(const TempDir& d)
    : sys(default_pcboard_sys()), users{default_user_record()}, dir(d) {
    fill_default_dat(dat, dir.path());
}

// user(3) on a single record adds two defaults. That growth may move the records, so a reference
// from an earlier call must not be used after it. An n below 1 throws through at().
HostRecord& HostSystem::user(int n) {
    while (static_cast<int>(users.size()) < n) users.push_back(default_user_record());
    return users.at(static_cast<std::size_t>(n - 1));
}

// Replaces whatever a test had set on these four lines, and takes effect in the files only with
// the next write().
void HostSystem::use_dos_paths() {
    dos_paths_ = true;
    dat.set(29, "C:\\USERS");
    dat.set(30, "C:\\CALLER");
    dat.set(41, "C:\\NODESTAT");
    dat.set(47, "C:\\CLOSING");
}

std::vector<std::pair<std::string, std::string>> HostSystem::env() const {
    if (!dos_paths_) return {};
    return {{"DOOR_DRIVE_C", dir.path()}};
}

void HostSystem::write() const {
    dir.write("PCBOARD.SYS", sys.bytes());
    dir.write("PCBOARD.DAT", dat.bytes());
    std::string all;
    // Records are joined without a separator, so each must stay 400 bytes long for read_user to
    // find the next ones.
    for (const auto& u : users) all += u.bytes();
    dir.write("USERS", all);
}

HostRecord HostSystem::read_sys() const {
    return HostRecord(dir.read("PCBOARD.SYS"));
}

HostRecord HostSystem::read_user(int n) const {
    std::string all = dir.read("USERS");
    // Record 2 starts at byte 400. When the file ends before the record, the result is empty; when
    // it ends within it, the result is shorter than 400 bytes.
    std::size_t at = static_cast<std::size_t>(n - 1) * 400;
    if (at >= all.size()) return HostRecord(std::string());
    return HostRecord(all.substr(at, 400));
}

std::string HostSystem::caller_log() const {
    std::string name = dat.get(30);
    const std::string& network = dat.get(90);
    if (!network.empty() && (network[0] == '-' || network[0] == 'Y')) name += dat.get(91);
    // Drive C stands for dir, so the three characters "C:\" are dropped and the rest is read from
    // there.
    if (name.starts_with("C:\\")) return dir.read(name.substr(3));
    return read_file(name);
}

// Empty lines inside the log are kept, and a final CR LF adds no empty entry: "a", CR LF, CR LF,
// "b" gives "a", "" and "b". A last line without CR LF still counts.
std::vector<std::string> HostSystem::caller_log_lines() const {
    std::vector<std::string> out;
    std::string all = caller_log();
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find("\r\n", pos);
        if (end == std::string::npos) {
            out.push_back(all.substr(pos));
            break;
        }
        out.push_back(all.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

std::string HostSystem::door_err() const {
    return dir.read("$door.err");
}

namespace {

// 0 stands for a file that cannot be found, which HostFilesKept relies on.
unsigned long inode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

}  // namespace

// The inode is kept beside the bytes because a new file renamed over the old one could hold the
// same content. dir is held by reference and must outlive this object.
HostFilesKept::HostFilesKept(const TempDir& dir) : dir_(dir) {
    for (const char* name : {"PCBOARD.SYS", "USERS"}) {
        File f{name, "", inode_of(dir.file(name))};
        if (f.inode != 0) f.bytes = read_file(dir.file(name));
        files_.push_back(f);
    }
}

void HostFilesKept::expect_untouched() const {
    for (const File& f : files_) {
        EXPECT_NE(f.inode, 0u) << f.name << " was not there before the call";
        // A file that was missing at the start has nothing to compare with; the failure above is
        // enough, and the loop goes on to the next file.
        if (f.inode == 0) continue;
        EXPECT_EQ(inode_of(dir_.file(f.name)), f.inode) << f.name << " was replaced";
        EXPECT_EQ(read_file(dir_.file(f.name)), f.bytes) << f.name << " was written";
    }
}

}  // namespace qtest
