// A temporary PCBoard system for tests: PCBOARD.SYS (128 bytes), PCBOARD.DAT (150 lines)
// and the USERS file (400-byte records), each built byte by byte with every value
// settable, plus readers for what the door wrote back.
//
//   qtest::TempDir dir;
//   qtest::HostSystem host(dir);          // a logged-on caller JOHN DOE, record 1
//   host.sys.text(84, 25, "MARY SMITH");  // any PCBOARD.SYS field by offset
//   host.dat.set(89, "5");                // any PCBOARD.DAT line by its 1-based number
//   host.user(1).int16(183, 30);          // USERS record 1 (records grow as needed)
//   host.write();                         // PCBOARD.SYS, PCBOARD.DAT, USERS in dir
//   ... run quorval CONFIG dir.path() ...
//   host.read_sys().get_text(84, 25); host.read_user(1).get_int16(183); host.caller_log();
//   qtest::HostFilesKept kept(dir); ... a fatal end ...; kept.expect_untouched();
//
// Defaults: PCBOARD.SYS for a 2400 bit/s caller on COM1 with ANSI graphics, logged on
// at the moment the record is made (bytes 52 and 56) with 120 minutes allowed; PCBOARD.DAT version
// 14 with POSIX paths into dir (USERS, CALLER log, NODESTAT, CLOSING), no network, no event, COM1,
// keyboard time-out 10 minutes, local graphics on; one USERS record for JOHN DOE at
// security 20 with a last call today-independent date "260101".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qtest {

// A fixed-size host record (PCBOARD.SYS or one USERS record) as raw bytes.
class HostRecord {
  public:
    explicit HostRecord(std::size_t size, char fill);
    HostRecord(std::string bytes) : bytes_(std::move(bytes)) {}

    // Setters return the record so calls chain. Texts are cut or padded with spaces.
    HostRecord& text(int offset, int width, std::string_view value);
    HostRecord& int16(int offset, std::int16_t value);  // little-endian
    HostRecord& byte(int offset, std::uint8_t value);

    std::string get_text(int offset, int width) const;  // exactly as stored
    std::int16_t get_int16(int offset) const;
    std::uint8_t get_byte(int offset) const;

    const std::string& bytes() const { return bytes_; }
    std::string& bytes() { return bytes_; }

  private:
    std::string bytes_;
};

// PCBOARD.SYS, 128 bytes, with the default caller above.
HostRecord default_pcboard_sys();
// One USERS record, 400 bytes, for the default caller.
HostRecord default_user_record();

// PCBOARD.DAT as 150 lines (1-based), written with CR LF.
class PcbDat {
  public:
    PcbDat() : lines_(150) {}
    PcbDat& set(int line, std::string_view value);
    const std::string& get(int line) const { return lines_.at(static_cast<std::size_t>(line - 1)); }
    // Inserts an extra line before line (e.g. a '#' comment); it shifts what follows.
    PcbDat& insert_before(int line, std::string_view value);
    std::string bytes() const;  // every line + CR LF
    std::vector<std::string>& lines() { return lines_; }

  private:
    std::vector<std::string> lines_;
};

class HostSystem {
  public:
    explicit HostSystem(const TempDir& dir);

    HostRecord sys;
    PcbDat dat;
    std::vector<HostRecord> users;  // record 1 first

    // Record n (1-based); default records are added up to n.
    HostRecord& user(int n);
    // Writes the paths in PCBOARD.DAT the DOS way ("C:\USERS" and so on) with drive C
    // mapped to dir; add env() to the door's environment.
    void use_dos_paths();
    // Environment pairs the door needs for the paths (DOOR_DRIVE_C when DOS paths).
    std::vector<std::pair<std::string, std::string>> env() const;

    // Writes PCBOARD.SYS, PCBOARD.DAT and USERS into dir.
    void write() const;

    // What the door left behind.
    HostRecord read_sys() const;                        // PCBOARD.SYS as it is now
    HostRecord read_user(int n) const;                  // record n of USERS (short when missing)
    std::string caller_log() const;                     // the caller log's bytes
    std::vector<std::string> caller_log_lines() const;  // split on CR LF
    std::string door_err() const;                       // "$door.err" in dir

    const TempDir& dir;

  private:
    bool dos_paths_ = false;
};

// PCBOARD.SYS and USERS as they are now (bytes and inode), for the check after a fatal
// end that the host finds the very files it left: not written, not replaced.
class HostFilesKept {
  public:
    explicit HostFilesKept(const TempDir& dir);
    // A test failure for each that is missing (already before), written or replaced.
    void expect_untouched() const;

  private:
    struct File {
        std::string name, bytes;
        unsigned long inode = 0;  // 0: not there
    };
    const TempDir& dir_;
    std::vector<File> files_;
};

}  // namespace qtest
