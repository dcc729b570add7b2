// quorval: the door program. The kit initialises in its fixed order, then the store's
// main sequence runs the call; every path ends in door_exit or the fatal path.
#include "doorkit/host/door_startup.h"
#include "store/session_flow.h"

int main(int argc, char** argv) {
    init_door_program(argc, argv);
    store_main();
}
