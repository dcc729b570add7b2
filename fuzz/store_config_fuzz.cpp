// The store configuration file (the door's first parameter): its first line picks the
// serial driver at start-up, the store reads the rest, then the screens built from it
// are shown: the department menu (the caller answers "1" and Enter after it), the main menu, the
// department's descriptions and the closing screen.
#include "doorkit/host/door_state.h"
#include "fuzz/fuzz_env.h"
#include "store/department_menu.h"
#include "store/session_flow.h"
#include "store/store_config.h"
#include "store/store_text.h"

namespace {

void use_store() {
    reset_store_state();
    load_store_config();
    // Department 1, then Enter for the "More:" and "Press (Enter)" prompts.
    fuzzenv::caller_types("1\r\r\r\r\r\r\r\r\r");
    department_menu();
    if (door.exit_pending || store_session.quit_requested || store_session.selection_invalid)
        return;
    show_main_menu();
    show_descriptions();
    show_closing_screen();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzenv::Call call;
    call.write_host();
    call.write("QUORVAL.CNF", fuzzenv::bytes_of(data, size));
    call.run(false, use_store);
    return 0;
}
