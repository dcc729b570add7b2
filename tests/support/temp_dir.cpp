/*
 * Gives a test its own directory: the constructor makes it, the destructor deletes the whole tree,
 * and the members between them turn a relative name into a path under it and pass that to the free
 * functions, which handle files in binary.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorval-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so pattern names the real directory only after the
    // call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors land in ec, since an exception leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view rel) const {
    return path_ + "/" + std::string(rel);
}

void TempDir::write(std::string_view rel, std::string_view bytes) const {
    std::string full = file(rel);
    fs::create_directories(fs::path(full).parent_path());
    write_file(full, bytes);
}

std::string TempDir::read(std::string_view rel) const {
    return read_file(file(rel));
}
bool TempDir::exists(std::string_view rel) const {
    return file_exists(file(rel));
}
void TempDir::mkdir(std::string_view rel) const {
    fs::create_directories(file(rel));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
    return fs::exists(path);
}

}  // namespace qtest
