// The serial engine: rings, the receive and transmit steps, and the I/O thread that
// stands in for the UART interrupt handler. The mutex `mu` stands for interrupts being
// disabled on the PC: every ring index and count update, the receive step and
// the output cancel happen under it; writes to the line happen outside it, from a copy.
#include "platform/serial/uart.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dos/idle.h"
#include "platform/dos/system.h"

namespace serial {
namespace {

// The kit's key_ctrl_k and key_call_ending (doorkit/host/door_state.h), kept here too:
// platform/ sits below the kit and includes nothing of it.
constexpr std::uint8_t kCtrlK = 11;
constexpr std::uint8_t kCallEnding = 227;
constexpr std::uint8_t kNoPauseChar = 255;
constexpr int kCtsRecheckMillis = 20;
constexpr int kWaitSliceMillis = 100;
// Output is held back until this much waits, the door is about to wait itself (an idle
// hook asks for a flush), or the oldest byte has waited kBatchWaitMicros: a stream of
// small displayed pieces then leaves in large writes, and a lone echo still at once.
constexpr int kBatchBytes = 1024;
constexpr std::int64_t kBatchWaitMicros = 1000;
constexpr std::int64_t kCarrierLookMicros = 20000;
constexpr std::int64_t kCarrierGraceMillis = 2000;
// A dropped DCD raises no descriptor event: the handler looks at it this often, so the
// main line can sleep until told.
constexpr int kDcdWatchMillis = 250;
constexpr std::size_t kReadChunk = 4096;
// The main line runs the transmit step itself once this much waits (transmit_send).
constexpr int kMainLineWriteBytes = 2048;

// The "interrupts disabled" lock. Both threads hold it for a few hundred nanoseconds at a
// time, many thousand times a second while text streams out; a lock that spins briefly
// before it sleeps spares most of those meetings two system calls.
class EngineMutex {
  public:
    EngineMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    EngineMutex(const EngineMutex&) = delete;
    EngineMutex& operator=(const EngineMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }

  private:
    pthread_mutex_t m_;
};

struct Engine {
    Line line;
    EngineMutex mu;
    Ring rx;
    Ring tx;
    bool paused = false;
    std::uint64_t tx_generation = 0;  // bumped by every clear, so a write in flight
                                      // does not advance a ring that was emptied
    bool handler_sleeping = false;    // the handler polls without wanting to send
    bool main_line_sending = false;   // a long send of the main line's: it writes itself
    bool tx_busy = false;             // the transmit guard: a write is in progress
    int space_threshold = -1;         // a waiter wants to hear when tx.count gets here
    bool rx_signalled = false;
    std::atomic<std::uint8_t> pause_char{19};
    std::atomic<bool> ignore_cts{false};
    std::atomic<bool> cancel_event{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> hang_noted{false};
    // tx.count as the main line may read it without the mutex: only the main line adds
    // to the ring, so a value it reads is never below the truth (at worst a drain by
    // the handler is seen a moment late).
    std::atomic<int> tx_queued{0};
    bool in_fd_waking = false;
    bool dcd_seen = false;  // DCD at the handler's last look (modem lines)
    std::int64_t last_dcd_look_us = 0;
    bool flush_requested = false;       // send what waits without waiting for more
    std::int64_t first_pending_us = 0;  // when the transmit ring last became non-empty
    std::int64_t last_carrier_look_us =
        -1000000000;    // the main line's last look that found the line
    int kick_fd = -1;   // wakes the handler
    int rx_fd = -1;     // readable while received bytes wait (or once, line gone)
    int space_fd = -1;  // the transmit ring drained to space_threshold
    std::thread thread;
    bool running = false;
};

// Never destroyed: the program may end (exit, a fatal path) with the handler running,
// and a running std::thread must not be destroyed.
Engine& eng() {
    static Engine* e = new Engine;
    return *e;
}

void ensure_fds(Engine& e) {
    if (e.kick_fd < 0) e.kick_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (e.rx_fd < 0) e.rx_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (e.space_fd < 0) e.space_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void signal_fd(int fd) {
    if (fd < 0) return;
    std::uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
}

void drain_fd(int fd) {
    if (fd < 0) return;
    std::uint64_t value = 0;
    ssize_t r = ::read(fd, &value, sizeof value);
    (void)r;
}

void advance(int& index) {
    index = index == ring_size ? 1 : index + 1;
}

void ring_reset(Ring& r) {
    r.in = 1;
    r.out = 1;
    r.count = 0;
}

// With mu held.
void signal_rx_locked(Engine& e) {
    if (e.rx_signalled) return;
    e.rx_signalled = true;
    signal_fd(e.rx_fd);
}

// With mu held.
void clear_rx_locked(Engine& e) {
    if (!e.rx_signalled) return;
    e.rx_signalled = false;
    drain_fd(e.rx_fd);
}

// With mu held: true when the handler sleeps and is now to be woken. The caller signals
// kick_fd once it has let go of the lock (the descriptor keeps the event until read).
bool claim_handler_wake_locked(Engine& e) {
    if (!e.handler_sleeping || !e.running || e.main_line_sending) return false;
    e.handler_sleeping = false;
    return true;
}

// With mu held.
void transmit_clear_locked(Engine& e) {
    ring_reset(e.tx);
    e.tx_queued.store(0, std::memory_order_relaxed);
    ++e.tx_generation;
    if (e.space_threshold >= 0) signal_fd(e.space_fd);
}

// With mu held: store one received byte unless the ring is full.
void store_locked(Engine& e, std::uint8_t byte) {
    if (e.rx.count >= ring_size) return;  // ring full: dropped
    e.rx.data[e.rx.in] = byte;
    advance(e.rx.in);
    ++e.rx.count;
    signal_rx_locked(e);
}

// The receive step of the handler, with mu held.
void receive_step_locked(Engine& e, std::uint8_t byte) {
    if (e.paused) {
        e.paused = false;  // any byte resumes output and is itself dropped
        return;
    }
    std::uint8_t pause = e.pause_char.load(std::memory_order_relaxed);
    if (pause != kNoPauseChar && byte == pause) {
        e.paused = true;
        return;
    }
    if (byte == kCtrlK) {
        // Ctrl-K acts at once: nothing more of the queued text reaches the caller.
        transmit_clear_locked(e);
        e.cancel_event = true;
        return;
    }
    // 227 is the kit's own "call is ending" code; a caller's 227 must never pass for it.
    if (byte == kCallEnding) return;
    store_locked(e, byte);
}

// The line went away: wake everyone who waits, once, and stop waking idle waits on a
// descriptor that would stay readable for ever.
void note_hung(Engine& e) {
    if (!e.line.hung) return;
    std::lock_guard<EngineMutex> lock(e.mu);
    if (e.hang_noted) return;
    e.hang_noted = true;
    signal_rx_locked(e);
    signal_fd(e.space_fd);
    if (e.in_fd_waking) {
        dos::remove_wake_fd(e.line.in_fd);
        e.in_fd_waking = false;
    }
}

// Reads what the line has (up to max_bytes) and runs each byte through the rules.
void receive_from_line(Engine& e, bool bios_rules, std::size_t max_bytes) {
    std::uint8_t buf[kReadChunk];
    std::size_t want = std::min(max_bytes, sizeof buf);
    long got = line_read(e.line, buf, want);
    if (got < 0) {
        note_hung(e);
        return;
    }
    std::lock_guard<EngineMutex> lock(e.mu);
    for (long i = 0; i < got; ++i) {
        if (!bios_rules) {
            receive_step_locked(e, buf[i]);
        } else if (buf[i] != kCallEnding) {
            store_locked(e, buf[i]);
        }
    }
}

// Copies what may be sent now out of the transmit ring (mu held). 0 when nothing.
int transmit_snapshot_locked(Engine& e, std::uint8_t* out, std::uint64_t& generation) {
    if (e.tx.count == 0 || e.paused) return 0;
    int n = e.tx.count;
    int first = std::min(n, ring_size - e.tx.out + 1);
    std::memcpy(out, &e.tx.data[e.tx.out], static_cast<std::size_t>(first));
    if (n > first) std::memcpy(out + first, &e.tx.data[1], static_cast<std::size_t>(n - first));
    generation = e.tx_generation;
    return n;
}

// The transmit step: one write of everything the ring holds that may go now. The
// transmit guard keeps two writers (the handler, and a wait that runs the step itself
// while no handler runs) from writing at the same time; bytes left behind wake a
// sleeping handler to wait for room on the line.
void transmit_step(Engine& e) {
    if (!e.ignore_cts && !line_cts(e.line)) return;
    std::uint8_t buf[ring_size];
    std::uint64_t generation = 0;
    int n;
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        if (e.tx_busy) return;
        n = transmit_snapshot_locked(e, buf, generation);
        if (n == 0) return;
        e.tx_busy = true;
    }
    iovec piece{buf, static_cast<std::size_t>(n)};
    long put = line_write(e.line, &piece, 1);
    bool tell_waiter = false, kick = false;
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        e.tx_busy = false;
        if (put > 0 && generation == e.tx_generation) {  // not cancelled while it ran
            e.tx.out = static_cast<int>((e.tx.out - 1 + put) % ring_size) + 1;
            e.tx.count -= static_cast<int>(put);
            e.tx_queued.store(e.tx.count, std::memory_order_relaxed);
            // What waits now is a new batch: its age counts from this write, so a ring
            // that never empties is not sent in small pieces as fast as they come.
            e.first_pending_us = dos::monotonic_micros();
        }
        if (e.tx.count == 0) e.flush_requested = false;
        tell_waiter = e.space_threshold >= 0 && e.tx.count <= e.space_threshold;
        kick = e.tx.count > 0 && claim_handler_wake_locked(e);
    }
    if (tell_waiter) signal_fd(e.space_fd);
    if (kick) signal_fd(e.kick_fd);
    if (put < 0) note_hung(e);
}

// On a port with modem lines: when DCD has dropped since the last look, wake the main
// line's idle wait, which then confirms the loss itself.
void watch_dcd(Engine& e) {
    if (!e.line.modem_lines || !line_is_open(e.line) || e.line.hung) return;
    std::int64_t now = dos::monotonic_micros();
    if (now - e.last_dcd_look_us < std::int64_t{kDcdWatchMillis} * 1000) return;
    e.last_dcd_look_us = now;
    bool dcd = line_carrier(e.line);
    if (e.dcd_seen && !dcd) {
        std::lock_guard<EngineMutex> lock(e.mu);
        signal_rx_locked(e);
    }
    e.dcd_seen = dcd;
}

// One round of the handler: decide what to wait for, wait, then run the steps.
void handler_round(Engine& e) {
    bool want_out;
    std::int64_t batch_wait_us = -1;
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        bool waiting = e.tx.count > 0 && !e.paused && !e.tx_busy;
        std::int64_t age = dos::monotonic_micros() - e.first_pending_us;
        want_out =
            waiting && (e.tx.count >= kBatchBytes || e.flush_requested || age >= kBatchWaitMicros);
        if (waiting && !want_out) batch_wait_us = kBatchWaitMicros - age;
        e.handler_sleeping = !want_out;
    }
    watch_dcd(e);
    bool line_usable = line_is_open(e.line) && !e.line.hung;
    int timeout = line_usable && e.line.modem_lines ? kDcdWatchMillis : -1;
    bool cts_recheck = false;
    if (want_out && !e.ignore_cts && !line_cts(e.line)) {
        want_out = false;
        cts_recheck = true;
        timeout = kCtsRecheckMillis;  // CTS changes raise no descriptor event
    }
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = pollfd{e.kick_fd, POLLIN, 0};
    int in_slot = -1, out_slot = -1;
    if (line_usable) {
        in_slot = static_cast<int>(n);
        fds[n++] = pollfd{e.line.in_fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
        if (want_out) {
            if (e.line.out_fd == e.line.in_fd) {
                fds[in_slot].events |= POLLOUT;
                out_slot = in_slot;
            } else {
                out_slot = static_cast<int>(n);
                fds[n++] = pollfd{e.line.out_fd, POLLOUT, 0};
            }
        }
    }
    if (batch_wait_us >= 0) {
        // Output waits for more: sleep until it is due, a kick, or input.
        timespec due{0, static_cast<long>(batch_wait_us) * 1000};
        if (::ppoll(fds, n, &due, nullptr) < 0) return;
        if (fds[0].revents & POLLIN) drain_fd(e.kick_fd);
        if (e.stop) return;
        if (in_slot >= 0 && (fds[in_slot].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)))
            receive_from_line(e, false, kReadChunk);
        return;  // the next round decides whether the output is due
    }
    if (::poll(fds, n, timeout) < 0) return;  // EINTR: go round again
    if (fds[0].revents & POLLIN) drain_fd(e.kick_fd);
    if (e.stop) return;
    if (in_slot >= 0 && (fds[in_slot].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)))
        receive_from_line(e, false, kReadChunk);
    if (in_slot >= 0 && (fds[in_slot].revents & POLLNVAL)) {
        e.line.hung = true;
        note_hung(e);
    }
    // A write when POLLOUT was not reported just takes nothing; CTS is re-tested inside.
    bool may_send = out_slot >= 0 || cts_recheck;
    if (may_send && line_is_open(e.line) && !e.line.hung) transmit_step(e);
}

void handler_main() {
    Engine& e = eng();
    while (!e.stop) handler_round(e);
}

}  // namespace

Line& port_line() {
    return eng().line;
}

bool port_open(int com_number, std::string* error) {
    Engine& e = eng();
    ensure_fds(e);
    port_close();
    bool ok = open_line(e.line, com_number, error);
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        e.hang_noted = false;
        e.paused = false;
        e.cancel_event = false;
    }
    dos::add_wake_fd(e.rx_fd);
    dos::add_idle_hook(transmit_flush);
    if (ok) {
        dos::add_wake_fd(e.line.in_fd);
        e.in_fd_waking = true;
    }
    return ok;
}

void port_close() {
    Engine& e = eng();
    engine_stop();
    if (e.in_fd_waking) dos::remove_wake_fd(e.line.in_fd);
    e.in_fd_waking = false;
    if (e.rx_fd >= 0) dos::remove_wake_fd(e.rx_fd);
    close_line(e.line);
}

bool port_is_open() {
    return line_is_open(eng().line);
}

bool port_carrier(bool recent_look_will_do) {
    Engine& e = eng();
    // With the handler watching a pty or socket, a hang-up wakes it at once and is noted.
    // A caller that only needs to know the line has not gone (the check made for every
    // piece of a displayed file) may then take a look made a moment ago instead of a
    // system call of its own.
    std::int64_t now = dos::monotonic_micros();
    if (recent_look_will_do && e.running && !e.line.modem_lines) {
        if (e.hang_noted) return false;
        if (now - e.last_carrier_look_us < kCarrierLookMicros) return true;
    }
    bool carrier = line_carrier(e.line);
    // Only a look that found the line keeps standing in for later ones.
    e.last_carrier_look_us = carrier ? now : -kCarrierLookMicros;
    if (!carrier) note_hung(e);
    return carrier;
}

void port_set_dtr(bool on) {
    Engine& e = eng();
    if (!line_is_open(e.line)) return;
    if (!on && !e.line.modem_lines) {
        engine_stop();
        if (e.in_fd_waking) dos::remove_wake_fd(e.line.in_fd);
        e.in_fd_waking = false;
        line_set_dtr(e.line, false);
        note_hung(e);
        return;
    }
    line_set_dtr(e.line, on);
}

void wait_line_drained(int max_millis) {
    Engine& e = eng();
    if (!e.line.modem_lines) return;  // a pty or socket keeps what was written
    std::int64_t end = dos::monotonic_millis() + max_millis;
    while (line_output_queued(e.line) > 0 && line_carrier(e.line) && dos::monotonic_millis() < end)
        ::poll(nullptr, 0, 10);
}

void reset_rings() {
    Engine& e = eng();
    std::lock_guard<EngineMutex> lock(e.mu);
    ring_reset(e.rx);
    transmit_clear_locked(e);
    clear_rx_locked(e);
}

void engine_start() {
    Engine& e = eng();
    ensure_fds(e);
    if (e.running || !line_is_open(e.line)) return;
    // The handler owns the line's input now; idle waits wake on the receive ring.
    if (e.in_fd_waking) dos::remove_wake_fd(e.line.in_fd);
    e.in_fd_waking = false;
    e.stop = false;
    e.dcd_seen = e.line.modem_lines && line_carrier(e.line);
    e.last_dcd_look_us = dos::monotonic_micros();
    e.running = true;
    e.thread = std::thread(handler_main);
}

void engine_stop() {
    Engine& e = eng();
    if (!e.running) return;
    e.stop = true;
    signal_fd(e.kick_fd);
    e.thread.join();
    e.running = false;
    drain_fd(e.kick_fd);
    if (line_is_open(e.line) && !e.line.hung) {
        dos::add_wake_fd(e.line.in_fd);
        e.in_fd_waking = true;
    }
}

bool engine_running() {
    return eng().running;
}

namespace {

// Queues text; with unless_cancelled, not when the caller's Ctrl-K has come since the
// main line last took its event (the text was made before the cancel). False then.
bool queue_text(Engine& e, std::string_view text, bool unless_cancelled) {
    bool kick = false;
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        if (unless_cancelled && e.cancel_event.load(std::memory_order_relaxed)) return false;
        const bool was_empty = e.tx.count == 0;
        // Copied in at most two pieces (the ring's 1-based slots wrap after ring_size);
        // never overrun: the sender waits for room first.
        std::size_t at = 0;
        while (at < text.size() && e.tx.count < ring_size) {
            std::size_t room = static_cast<std::size_t>(ring_size - e.tx.count);
            std::size_t to_end = static_cast<std::size_t>(ring_size - e.tx.in + 1);
            std::size_t n = std::min({text.size() - at, room, to_end});
            std::memcpy(&e.tx.data[e.tx.in], text.data() + at, n);
            at += n;
            e.tx.count += static_cast<int>(n);
            e.tx.in += static_cast<int>(n);
            if (e.tx.in > ring_size) e.tx.in = 1;
        }
        e.tx_queued.store(e.tx.count, std::memory_order_relaxed);
        if (was_empty && e.tx.count > 0) {
            std::int64_t now = dos::monotonic_micros();
            // The first text after a quiet spell (the door's first line, an echo) goes
            // at once; only texts that follow it closely wait to be gathered.
            if (now - e.first_pending_us >= kBatchWaitMicros) e.flush_requested = true;
            e.first_pending_us = now;
        }
        // uart_poll: the handler sends; it is woken when it sleeps and the text starts a
        // new batch (to time it) or completes one, so a fast sender's texts pile up and
        // go out in few, large writes.
        bool batch_event = was_empty || e.tx.count >= kBatchBytes || e.flush_requested;
        kick = batch_event && claim_handler_wake_locked(e);
    }
    if (kick) signal_fd(e.kick_fd);
    return true;
}

}  // namespace

void transmit_queue_text(std::string_view text) {
    (void)queue_text(eng(), text, false);
}

int transmit_count() {
    return eng().tx_queued.load(std::memory_order_relaxed);
}

void transmit_clear() {
    Engine& e = eng();
    std::lock_guard<EngineMutex> lock(e.mu);
    transmit_clear_locked(e);
}

void transmit_flush() {
    Engine& e = eng();
    bool kick = false;
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        if (e.tx.count == 0) return;
        e.flush_requested = true;
        kick = claim_handler_wake_locked(e);
    }
    if (kick) signal_fd(e.kick_fd);
}

std::size_t transmit_send(std::string_view text) {
    Engine& e = eng();
    if (text.empty()) return 0;
    bool direct = false;
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        if (e.cancel_event.load(std::memory_order_relaxed)) return text.size();
        direct = e.tx.count == 0 && !e.paused && !e.tx_busy;
        if (direct) e.tx_busy = true;
    }
    std::size_t taken = 0;
    if (direct) {
        long put = 0;
        if (line_is_open(e.line) && !e.line.hung && (e.ignore_cts || line_cts(e.line))) {
            iovec piece{const_cast<char*>(text.data()), text.size()};
            put = line_write(e.line, &piece, 1);
        }
        bool cancelled;
        {
            std::lock_guard<EngineMutex> lock(e.mu);
            e.tx_busy = false;
            cancelled = e.cancel_event.load(std::memory_order_relaxed);
        }
        // A Ctrl-K that came during the write: the rest of the text is not sent.
        if (cancelled) return text.size();
        if (put < 0) {
            note_hung(e);
            return text.size();  // the line is gone: the rest would go nowhere
        }
        taken = static_cast<std::size_t>(put);
        if (taken == text.size()) return taken;
    }
    std::size_t room = static_cast<std::size_t>(ring_size - transmit_count());
    std::size_t n = std::min(room, text.size() - taken);
    if (n == 0) return taken;
    if (!queue_text(e, text.substr(taken, n), true)) return text.size();
    taken += n;
    if (transmit_count() >= kMainLineWriteBytes) transmit_step(e);
    // What the line did not take goes as soon as the line has room.
    transmit_flush();
    return taken;
}

void transmit_main_line_sends(bool on) {
    Engine& e = eng();
    bool kick = false;
    {
        std::lock_guard<EngineMutex> lock(e.mu);
        e.main_line_sending = on;
        if (!on && e.tx.count > 0) {
            e.flush_requested = true;
            kick = claim_handler_wake_locked(e);
        }
    }
    if (kick) signal_fd(e.kick_fd);
}

void wait_line_writable(int max_millis) {
    Engine& e = eng();
    if (!line_is_open(e.line) || e.line.hung) return;
    pollfd p{e.line.out_fd, POLLOUT, 0};
    ::poll(&p, 1, max_millis);
}

bool wait_transmit_at_most(int max_queued) {
    return wait_transmit_room(max_queued, -1) == TransmitWait::room;
}

TransmitWait wait_transmit_room(int max_queued, int max_millis) {
    Engine& e = eng();
    // The usual case (newline asks after every line) needs no lock: the count the main
    // line reads is never below the truth.
    if (e.tx_queued.load(std::memory_order_relaxed) <= max_queued) return TransmitWait::room;
    bool flushed = false;
    bool paused = false;  // output paused by the caller: the line's room does not matter
    std::int64_t absent_since = -1;
    const std::int64_t give_up = max_millis < 0 ? -1 : dos::monotonic_millis() + max_millis;
    for (;;) {
        {
            std::lock_guard<EngineMutex> lock(e.mu);
            if (e.tx.count <= max_queued) {
                e.space_threshold = -1;
                return TransmitWait::room;
            }
            e.space_threshold = max_queued;
            paused = e.paused;
        }
        int slice = kWaitSliceMillis;
        if (give_up >= 0) {
            std::int64_t left = give_up - dos::monotonic_millis();
            if (left <= 0) {
                std::lock_guard<EngineMutex> lock(e.mu);
                e.space_threshold = -1;
                return TransmitWait::time_over;
            }
            slice = static_cast<int>(std::min<std::int64_t>(left, slice));
        }
        if (!flushed) {
            transmit_flush();  // the wait is real: what waits must go now
            flushed = true;
        }
        bool carrier = line_carrier(e.line);
        if (!carrier) {
            std::int64_t now = dos::monotonic_millis();
            if (absent_since < 0) absent_since = now;
            // A pty or socket that hung up is gone for good; DCD gets its grace time.
            if (!line_is_open(e.line) || e.line.hung || now - absent_since >= kCarrierGraceMillis) {
                note_hung(e);
                std::lock_guard<EngineMutex> lock(e.mu);
                transmit_clear_locked(e);
                e.space_threshold = -1;
                return TransmitWait::line_gone;
            }
        } else {
            absent_since = -1;
        }
        if (!e.running) {
            // No handler: run its steps here, waiting on the line itself (for input
            // alone while output is paused: the byte that resumes it).
            pollfd p[2] = {{e.line.in_fd, static_cast<short>(POLLIN | POLLRDHUP), 0},
                           {e.line.out_fd, static_cast<short>(paused ? 0 : POLLOUT), 0}};
            if (::poll(p, 2, slice) > 0) {
                if (p[0].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))
                    receive_from_line(e, false, kReadChunk);
                if (!paused && (p[1].revents & POLLOUT)) transmit_step(e);
            }
            continue;
        }
        // The handler sends; this line sends too as soon as the line has room, rather
        // than wait for the handler to wake, write and tell.
        pollfd p[2] = {{e.space_fd, POLLIN, 0}, {e.line.out_fd, POLLOUT, 0}};
        nfds_t n = !paused && line_is_open(e.line) && !e.line.hung ? 2 : 1;
        if (::poll(p, n, slice) > 0) {
            if (p[0].revents & POLLIN) drain_fd(e.space_fd);
            if (n == 2 && (p[1].revents & POLLOUT)) transmit_step(e);
        }
    }
}

void receive_available(bool bios_rules, int max_bytes) {
    Engine& e = eng();
    if (!line_is_open(e.line) || e.line.hung || max_bytes <= 0) return;
    receive_from_line(e, bios_rules, static_cast<std::size_t>(max_bytes));
}

int receive_count() {
    Engine& e = eng();
    std::lock_guard<EngineMutex> lock(e.mu);
    if (e.rx.count == 0) clear_rx_locked(e);
    return e.rx.count;
}

bool receive_take(std::uint8_t& byte) {
    Engine& e = eng();
    std::lock_guard<EngineMutex> lock(e.mu);
    if (e.rx.count == 0) {
        clear_rx_locked(e);
        return false;
    }
    byte = e.rx.data[e.rx.out];
    advance(e.rx.out);
    --e.rx.count;
    if (e.rx.count == 0) clear_rx_locked(e);
    return true;
}

int receive_wake_fd() {
    return eng().rx_fd;
}

bool port_carrier_loss_wakes() {
    Engine& e = eng();
    return !e.line.modem_lines || e.running;
}

void set_pause_char(std::uint8_t c) {
    eng().pause_char.store(c, std::memory_order_relaxed);
}

void set_ignore_cts(bool ignore) {
    Engine& e = eng();
    e.ignore_cts = ignore;
    std::lock_guard<EngineMutex> lock(e.mu);
    if (e.running) signal_fd(e.kick_fd);
}

bool output_paused() {
    Engine& e = eng();
    std::lock_guard<EngineMutex> lock(e.mu);
    return e.paused;
}

void clear_output_paused() {
    Engine& e = eng();
    std::lock_guard<EngineMutex> lock(e.mu);
    e.paused = false;
    if (e.running) signal_fd(e.kick_fd);
}

bool take_cancel_event() {
    return eng().cancel_event.exchange(false);
}

void receive_byte_for_test(std::uint8_t byte) {
    Engine& e = eng();
    std::lock_guard<EngineMutex> lock(e.mu);
    receive_step_locked(e, byte);
}

}  // namespace serial
