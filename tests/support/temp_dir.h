// Test helpers: a private temporary directory per test, and whole-file reads and writes.
#pragma once

#include <string>
#include <string_view>

namespace qtest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The full path of a name relative to the directory.
    std::string file(std::string_view rel) const;
    // Writes bytes to rel (parent directories are made as needed).
    void write(std::string_view rel, std::string_view bytes) const;
    std::string read(std::string_view rel) const;
    bool exists(std::string_view rel) const;
    void mkdir(std::string_view rel) const;

  private:
    std::string path_;
};

std::string read_file(const std::string& path);  // empty when missing
void write_file(const std::string& path, std::string_view bytes);
bool file_exists(const std::string& path);

}  // namespace qtest
