// Reading what the sysop names: regular files only (a FIFO or a device named as an order
// file, a key or the configuration is refused at once instead of blocking or spinning),
// opened without blocking, and read in lines of bounded length, so no input can take the
// tool's memory or time and no failed read is ever taken for the end of the file.
#pragma once

#include <cstddef>
#include <string>

namespace orders {

// The longest line read: a sealed record of the largest cart is some 5 KB of base64.
constexpr std::size_t kMaxLine = 64 * 1024;

class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path for reading; false with error set when it is missing, cannot be opened
    // or is not a regular file. missing() tells the first case apart.
    bool open(const std::string& path);
    // Takes the doors' append locks shared (flock, then a whole-file OFD read lock, in
    // the doors' order), waiting up to wait_millis: a file read under them holds no
    // record a door is still appending. Let go when the file is closed.
    bool lock_shared(int wait_millis);
    // Reads standard input (already open: a pipe or a file).
    void use_stdin();
    // The next line with its line end (LF, CR LF or none at the end of the file) in
    // line; false at the end of the file or on a failure (error() set then). A line
    // longer than kMaxLine is a failure.
    bool next_line(std::string& line);
    // Every byte to the end, at most max_bytes; false (error set) on a failure or more.
    bool read_all(std::string& bytes, std::size_t max_bytes);

    bool missing() const { return missing_; }
    const std::string& error() const { return error_; }
    long line_number() const { return line_number_; }  // of the line last read

  private:
    bool fill();
    int fd_ = -1;
    bool own_ = false;
    bool missing_ = false;
    bool at_end_ = false;
    std::string path_;
    std::string error_;
    std::string buffer_;
    std::size_t pos_ = 0;
    long line_number_ = 0;
};

}  // namespace orders
