// The store's main sequence and the store-wide session state.
#pragma once

[[noreturn]] void store_main();
