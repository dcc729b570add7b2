/* The start-up reference of the display bench: what any door must do before its first
 * byte, in plain C. It reads the four host files the door reads (PCBOARD.SYS,
 * PCBOARD.DAT, USERS, the store configuration) from the current directory, opens the
 * line named on its command line and writes one line to it. */
#include <fcntl.h>
#include <unistd.h>

static long read_file(const char* name) {
    char buf[8192];
    long total = 0;
    int fd = open(name, O_RDONLY);
    if (fd < 0) return -1;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        total += n;
    }
    close(fd);
    return total;
}

int main(int argc, char** argv) {
    static const char* files[] = {"PCBOARD.SYS", "PCBOARD.DAT", "USERS", "QUORVAL.CNF"};
    static const char line[] = "Welcome\r\n";
    long total = 0;
    int fd;
    if (argc < 2) return 2;
    for (unsigned i = 0; i < sizeof files / sizeof files[0]; ++i) total += read_file(files[i]);
    fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) return 1;
    if (write(fd, line, sizeof line - 1) < 0) return 1;
    pause();
    return total > 0 ? 0 : 1;
}
