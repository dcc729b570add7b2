/*
 * Times display_text_file on a generated text of about 1 MiB, with the door set to a local
 * connection, and prints the fastest of 30 runs in milliseconds.
 */
#include <stdlib.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "platform/dos/faults.h"
#include "tests/support/temp_dir.h"
int main() {
    qtest::TempDir dir;
    // BIG.TXT is later displayed by its bare name, so the working directory must be the temporary
    // one.
    if (chdir(dir.path().c_str()) != 0) return 1;
    std::string line(78, ' '), text;
    // Whole 80-byte records are added until 1 MiB is reached: 13108 lines, 1048640 bytes.
    for (std::size_t i = 0; text.size() < (1u << 20); ++i) {
        // Codes run from 33 ('!') to 33 + 89 = 122 ('z'), so no control bytes or spaces occur.
        for (std::size_t c = 0; c < line.size(); ++c) line[c] = static_cast<char>('!' + (i * 7 + c) % 90);
        for (char& ch : line) if (ch == '$') ch = '.';
        text += line + "\r\n";
    }
    dir.write("BIG.TXT", text);
    setenv("DOOR_CONSOLE", "none", 1);
    init_local_console();
    dos::install_fault_handlers();
    const char* argv[] = {"quorval", "NONE", dir.path().c_str()};
    init_door_state(3, argv);
    door.local_connection = true;
    door.non_stop = true;
    door.ansi_graphics = true;
    double best = 1e9;
    for (int i = 0; i < 30; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        display_text_file("BIG.TXT");
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    std::printf("local only: %.2f ms\n", best * 1e3);
}
