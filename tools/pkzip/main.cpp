// PKZIP.exe stand-in: the archiver the door runs to pack the order form and the price
// list. Command line as PKZIP's: [-a] ZIPFILE FILE..., DOS names allowed. The archive is
// ZIPFILE, with ".ZIP" added when its name has no extension; each file is stored under
// its bare name in capitals, as DOS keeps names. An existing archive is added to, as
// PKZIP -a does. Built on libzip.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/dos_path.h"

namespace {

// PKZIP's exit codes (errorlevels).
enum ExitCode {
    exit_ok = 0,
    exit_nothing_to_do = 12,  // no files found to add
    exit_write_failed = 14,   // the archive could not be written (disk full)
    exit_cannot_create = 15,  // the archive cannot be created or modified
    exit_bad_parameters = 16,
    exit_cannot_open = 18,  // a file to add could not be opened
};

struct Member {
    std::string path;  // on disk
    std::string name;  // in the archive
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_regular(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_wildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

void usage() {
    std::fputs("Usage: PKZIP.exe [-a] zipfile file...\n", stderr);
}

// The files a file argument names: one file, or every file matching a * or ? pattern.
void collect(const std::string& dos_name, std::vector<Member>& members) {
    std::string path, error;
    if (!tools::resolve_dos_path(dos_name, path, error)) {
        std::fprintf(stderr, "PKZIP: %s: %s\n", dos_name.c_str(), error.c_str());
        return;
    }
    const std::string name = tools::bare_name(path);
    if (!has_wildcard(name)) {
        if (is_regular(path))
            members.push_back({path, upper(name)});
        else
            std::fprintf(stderr, "PKZIP: Warning! file not found: %s\n", dos_name.c_str());
        return;
    }
    const std::string dir = tools::directory_of(path);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string full = dir + "/" + e->d_name;
        if (fnmatch(name.c_str(), e->d_name, FNM_CASEFOLD) == 0 && is_regular(full))
            members.push_back({full, upper(e->d_name)});
    }
    closedir(d);
}

std::string archive_path_of(const std::string& dos_name, std::string& error) {
    std::string path;
    if (!tools::resolve_dos_path(dos_name, path, error)) return "";
    if (tools::bare_name(path).find('.') == std::string::npos) {
        // The name with ".ZIP" may exist under another case; match it like any name.
        std::string with_ext;
        tools::resolve_dos_path(dos_name + ".ZIP", with_ext, error);
        return with_ext;
    }
    return path;
}

int add_members(zip_t* za, const std::vector<Member>& members) {
    for (const auto& m : members) {
        if (access(m.path.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "PKZIP: cannot open %s\n", m.path.c_str());
            return exit_cannot_open;
        }
        zip_source_t* src = zip_source_file(za, m.path.c_str(), 0, -1);
        if (src == nullptr) return exit_cannot_open;
        const zip_int64_t index = zip_file_add(za, m.name.c_str(), src, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            std::fprintf(stderr, "PKZIP: cannot add %s: %s\n", m.name.c_str(), zip_strerror(za));
            return exit_cannot_open;
        }
        struct stat st {};
        if (stat(m.path.c_str(), &st) == 0)
            zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
        std::printf("  Adding: %s\n", m.name.c_str());
    }
    return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '\0') args.emplace_back(argv[i]);
    std::size_t next = 0;
    while (next < args.size() && args[next][0] == '-') {
        if (upper(args[next]) != "-A") {
            std::fprintf(stderr, "PKZIP: unknown option %s\n", args[next].c_str());
            usage();
            return exit_bad_parameters;
        }
        ++next;
    }
    if (args.size() < next + 2) {
        usage();
        return exit_bad_parameters;
    }
    std::string error;
    const std::string archive = archive_path_of(args[next], error);
    if (archive.empty()) {
        std::fprintf(stderr, "PKZIP: %s: %s\n", args[next].c_str(), error.c_str());
        return exit_cannot_create;
    }
    std::vector<Member> members;
    for (std::size_t i = next + 1; i < args.size(); ++i) collect(args[i], members);
    if (members.empty()) {
        std::fputs("PKZIP: Nothing to do!\n", stderr);
        return exit_nothing_to_do;
    }
    int zerr = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE, &zerr);
    if (za == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, zerr);
        std::fprintf(stderr, "PKZIP: cannot create %s: %s\n", archive.c_str(),
                     zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return exit_cannot_create;
    }
    std::printf("PKZIP.exe  Creating ZIP: %s\n", archive.c_str());
    const int rc = add_members(za, members);
    if (rc != exit_ok) {
        zip_discard(za);
        return rc;
    }
    if (zip_close(za) != 0) {
        std::fprintf(stderr, "PKZIP: cannot write %s: %s\n", archive.c_str(), zip_strerror(za));
        zip_discard(za);
        return exit_write_failed;
    }
    return exit_ok;
}
