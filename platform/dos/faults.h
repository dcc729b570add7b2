// The program's signal handling, the one place that installs signal handlers.
//
// Hardware faults (SIGSEGV, SIGFPE, SIGBUS, SIGILL), std::terminate and allocation
// failure become a recorded run-time failure with a PC-like segment:offset address and
// end the program through terminate_program, whose end-of-run hook reports them.
// SIGHUP is carrier loss and SIGTERM an orderly end of the call: both only set a flag
// (and wake the idle wait) that the kit polls, so the call still ends through its own
// closing and write-backs. Ctrl-C, Ctrl-\ and Ctrl-Z (SIGINT, SIGQUIT, SIGTSTP) and
// SIGPIPE are ignored: a broken line shows as a failed write, never as a signal.
#pragma once

#include <cstdint>

namespace dos {

// Run-time error numbers the faults carry (the classic run-time library's numbers).
constexpr int fault_division = 200;       // SIGFPE
constexpr int fault_heap_overflow = 203;  // allocation failure
constexpr int fault_protection = 216;     // SIGSEGV, SIGBUS, SIGILL
constexpr int fault_terminate = 217;      // std::terminate (an unhandled exception)

// Installs every handler above; safe to call more than once.
void install_fault_handlers();

enum class EndSignal : std::uint8_t { none, carrier_lost, end_call };

// True once SIGHUP arrived (stays true): the line is to be treated as gone.
bool carrier_loss_signalled();
// True once SIGTERM arrived (stays true).
bool end_call_signalled();
// The first end signal not yet taken (carrier loss before end of call), and drains the
// wake-up descriptor so idle waits block again.
EndSignal take_end_signal();

// The PC-like address of a code location: segment = bits 16-31 and offset = bits 0-15
// of its distance from the start of the program's code.
std::uint32_t code_address(const void* location);

}  // namespace dos
