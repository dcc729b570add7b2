// A door node's appends on their own: card order records appended to an order file
// through the kit's record append (the lock, the end found under it, one write, the
// commit), as create_order appends them, one after the other. The records are the
// door's layout with "Buyer <prefix><n>" as the card holder.
//
//   order_appender FILE PREFIX COUNT [PAUSE_MS]
//
// PAUSE_MS: a pause after each record, as between two callers' orders.
// Exits 0 once all COUNT records are written, 1 on any failure (which it names).
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorkit/util/text_file.h"
#include "platform/dos/files.h"

namespace {

std::string record(const std::string& holder) {
    std::string r;
    for (const char* line :
         {"", "1 Main Street", "Not Used", "Springfield", "Not Used", "Not Used", "555-0100",
          "0928", "4000-1111-2222-3333", "4000-1111-2222-3333", "Visa", "I agree with the above",
          "Product No: LOOP,  Qty: 1,  Price:   1.00"})
        r += (line[0] ? std::string(line) : holder) + "\r\n";
    return r + std::string(55, '_') + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("usage: order_appender FILE PREFIX COUNT [PAUSE_MS]\n", stderr);
        return 1;
    }
    const std::string file_name = argv[1];
    const int count = std::atoi(argv[3]);
    const int pause_ms = argc == 5 ? std::atoi(argv[4]) : 0;
    set_append_lock_wait(60000);
    for (int n = 1; n <= count; ++n) {
        dos::DosResult made = dos::create_private_file(file_name);
        if (made.ok()) dos::close_file(static_cast<int>(made.value));
        TextFile file;
        assign_text_file(file, file_name);
        text_append_record(file);
        if (io_result() != 0) {
            std::fprintf(stderr, "order_appender: record %d: the file cannot be opened\n", n);
            return 1;
        }
        text_write(file, record("Buyer " + std::string(argv[2]) + std::to_string(n)));
        text_close(file);
        if (io_result() != 0) {
            std::fprintf(stderr, "order_appender: record %d: not written\n", n);
            return 1;
        }
        if (pause_ms > 0) ::poll(nullptr, 0, pause_ms);
    }
    return 0;
}
