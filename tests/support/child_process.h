// Starting a program from a test as a BBS or a caller's terminal program would: its
// environment, its descriptors and its session chosen before the fork; a temporary file
// that takes its output; and its end (exit code, 128+signal, killed when overdue).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qtest {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// How one descriptor of the child is wired: child_fd becomes a copy of parent_fd.
struct FdMap {
    int child_fd;
    int parent_fd;
};

struct SpawnOptions {
    // Descriptors 0, 1 and 2 not named in fds: /dev/null (0) and output (1 and 2; they
    // stay as this process has them when output is -1).
    int output = -1;
    std::vector<FdMap> fds;
    bool new_session = true;         // setsid(); else only a process group of its own
    bool controlling_tty = false;    // the child's descriptor 0 becomes its controlling terminal
    bool close_others = false;       // descriptors above 2 not named in fds are closed
    bool search_path = false;        // argv[0] is looked up in PATH
    bool inherit_env = false;        // this process's environment as it is (env, unset unused)
    EnvList env;                     // over this process's environment; a later entry wins
    std::vector<std::string> unset;  // names left out of the child's environment
};

// Starts argv in cwd; throws when it cannot fork. A child that cannot change to cwd
// exits 126, one that cannot run argv[0] exits 127.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const SpawnOptions& opt);

// A started program's end as its starter sees it.
class Child {
  public:
    Child() = default;
    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void adopt(pid_t pid) {
        pid_ = pid;
        exit_code_ = -1;
    }
    pid_t pid() const { return pid_; }
    // Waits for the end: the exit code, 128+signal, or -1 on time-out (the program and
    // its process group are then killed, and exit_code() is 137).
    int wait_exit(int timeout_ms);
    bool running();
    int exit_code() const { return exit_code_; }
    // Kills a program that still runs, and its process group, and waits for it.
    void kill();

  private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

// A wait status as a code: the exit code, 128+signal, -1 for anything else.
int decode_status(int status);
// Kills a child and its process group at once and waits for it.
void kill_group(pid_t pid);

// Waits for a child up to timeout_ms: its exit code, 128+signal, or -1 on time-out or a
// failed wait. An overdue child is killed with its process group.
int wait_child(pid_t pid, int timeout_ms, bool* timed_out = nullptr);

// A steady clock in milliseconds, for the deadlines of the waits.
std::int64_t now_ms();

// A temporary file under /tmp that takes what children write; removed with the object.
class OutputLog {
  public:
    OutputLog() = default;
    ~OutputLog();
    OutputLog(const OutputLog&) = delete;
    OutputLog& operator=(const OutputLog&) = delete;

    // Makes the file (/tmp/<prefix>-XXXXXX); a descriptor on it that the caller closes
    // once the child has its copy.
    int create(const char* prefix);
    // A further descriptor on the file, appending (-1 when there is none).
    int append() const;
    std::string read() const;  // empty before create

  private:
    std::string path_;
};

// Starts argv in cwd as a caller's terminal program runs a transfer: looked up in PATH,
// in a process group of its own, this process's environment, its standard input and
// output one end of a new socket pair (*peer gets the other), its standard error added
// to log. -1 when no socket pair could be made.
pid_t spawn_on_socket(const std::vector<std::string>& argv, const std::string& cwd,
                      const OutputLog& log, int* peer);

}  // namespace qtest
