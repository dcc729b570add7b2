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
#include "platform/serial/thread_annotations.h"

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
// A socket or pipe whose reading stopped at a full receive ring is read again once this
// much room is free: one wake-up per kilobyte taken, not one per byte.
constexpr int kResumeRoom = 1024;
// The main line runs the transmit step itself once this much waits (transmit_send).
constexpr int kMainLineWriteBytes = 2048;
// A text this long given to transmit_send while the handler runs is handed to it whole
// (a displayed file's block): the handler writes it while the main line makes the next
// one. On a line with a codec the main line puts it into the line's form first, so the
// handler's part is the write alone.
constexpr std::size_t kHandOverBytes = 4096;
// A block still on the line after this long marks a slow line: no second block is
// handed over behind it, and output counts as lagging (the display's checks between
// lines then keep the line's pace).
constexpr std::int64_t kSlowBlockMicros = 50000;

// The "interrupts disabled" lock. Both threads hold it for a few hundred nanoseconds at a
// time, many thousand times a second while text streams out; a lock that spins briefly
// before it sleeps spares most of those meetings two system calls.
class CAPABILITY("mutex") EngineMutex {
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
    void lock() ACQUIRE() { pthread_mutex_lock(&m_); }
    void unlock() RELEASE() { pthread_mutex_unlock(&m_); }

  private:
    pthread_mutex_t m_;
};

// Holds an EngineMutex for its scope.
class SCOPED_CAPABILITY EngineLock {
  public:
    explicit EngineLock(EngineMutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~EngineLock() RELEASE() { m_.unlock(); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

  private:
    EngineMutex& m_;
};

// A block handed to the handler whole: its bytes (a copy, so the main line may make
// the next in its own buffer; the buffer may be longer), and how many of them are out.
struct Block {
    std::string bytes;
    std::size_t end = 0;  // the block is bytes[0, end)
    std::size_t at = 0;
    bool encoded = false;  // already in the line's form: written as it is
    std::size_t left() const { return end - at; }
};

// The engine's state, by who may touch it.
struct Engine {
    EngineMutex mu;

    // Set up by the main line while no handler runs (port_open, engine_start); both
    // threads use it then. The line's codec has its own lock, and its hung flag is atomic.
    Line line;
    int kick_fd = -1;   // wakes the handler
    int rx_fd = -1;     // readable while received bytes wait (or once, line gone)
    int space_fd = -1;  // the transmit ring drained to space_threshold
    // Changed only while no handler runs: the handler sees it true for all its life.
    bool running = false;

    // Held under the lock.
    Ring rx GUARDED_BY(mu);
    Ring tx GUARDED_BY(mu);
    // Up to two handed-over blocks, sent in order before the transmit ring (whose bytes
    // are always newer than theirs): one being written while the next waits, so the line
    // never waits for the main line between blocks. A write in progress reads its
    // block's bytes outside the lock (busy_block keeps the main line off that block).
    Block blocks[2] GUARDED_BY(mu);
    int first_block GUARDED_BY(mu) = 0;
    int blocks_used GUARDED_BY(mu) = 0;
    int busy_block GUARDED_BY(mu) = -1;  // the block a write in progress is taking bytes from
    std::int64_t first_block_since_us GUARDED_BY(mu) = 0;  // when the first block became first
    bool slow_block GUARDED_BY(mu) = false;  // the first block was found on the line too long
    bool paused GUARDED_BY(mu) = false;
    // Bumped by every clear, so a write in flight does not advance a ring that was emptied.
    std::uint64_t tx_generation GUARDED_BY(mu) = 0;
    bool tx_busy GUARDED_BY(mu) = false;               // the transmit guard: a write is in progress
    bool handler_sleeping GUARDED_BY(mu) = false;      // the handler polls without wanting to send
    bool main_line_sending GUARDED_BY(mu) = false;     // a long send of the main line's
    bool flush_requested GUARDED_BY(mu) = false;       // send what waits without waiting for more
    std::int64_t first_pending_us GUARDED_BY(mu) = 0;  // when the ring last became non-empty
    int space_threshold GUARDED_BY(mu) = -1;  // a waiter wants to hear when the queue gets here
    bool space_behind GUARDED_BY(mu) =
        false;  // ... counting only what waits behind the first block
    bool rx_signalled GUARDED_BY(mu) = false;
    bool rx_held_back GUARDED_BY(mu) = false;  // the line is left unread until the ring has room
    // Idle waits wake on the line's input while no handler runs (main line otherwise).
    bool in_fd_waking GUARDED_BY(mu) = false;

    // Atomic: read without the lock, by either thread.
    std::atomic<bool> lagging{false};  // transmit_lagging, kept at every change under the lock
    // What is queued (the ring and the blocks) as the main line may read it without the
    // mutex: only the main line adds, so a value it reads is never below the truth (at
    // worst a drain by the handler is seen a moment late).
    std::atomic<int> tx_queued{0};
    std::atomic<std::uint8_t> pause_char{19};
    std::atomic<bool> ignore_cts{false};
    std::atomic<bool> cancel_event{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> hang_noted{false};  // set once under the lock when the line is gone

    // The I/O thread's only (set by engine_start before the thread begins).
    bool dcd_seen = false;  // DCD at the handler's last look (modem lines)
    std::int64_t last_dcd_look_us = 0;

    // The main line's only.
    std::int64_t last_carrier_look_us = -1000000000;  // its last look that found the line
    std::thread thread;
    // The buffer for the next encoded block (it trades places with a block's buffer at
    // the hand-over) and the length of what it holds.
    std::string spare;
    std::size_t spare_end = 0;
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

// With mu held: the bytes of the blocks not yet out, all of them or only those behind
// the first (the one the line is taking).
int blocks_left_locked(const Engine& e, bool behind_first) REQUIRES(e.mu) {
    std::size_t n = 0;
    for (int i = behind_first ? 1 : 0; i < e.blocks_used; ++i)
        n += e.blocks[(e.first_block + i) % 2].left();
    return static_cast<int>(n);
}

// With mu held: everything queued, or what waits behind the first block.
int queued_locked(const Engine& e, bool behind_first = false) REQUIRES(e.mu) {
    return e.tx.count + blocks_left_locked(e, behind_first);
}

void update_queued_locked(Engine& e) REQUIRES(e.mu) {
    e.tx_queued.store(queued_locked(e), std::memory_order_relaxed);
    e.lagging.store(e.tx.count > 0 || (e.blocks_used > 0 && e.slow_block),
                    std::memory_order_relaxed);
}

// With mu held: output waits in the ring, or a block has been on the line too long.
bool lagging_locked(const Engine& e) REQUIRES(e.mu) {
    return e.tx.count > 0 || (e.blocks_used > 0 &&
                              dos::monotonic_micros() - e.first_block_since_us > kSlowBlockMicros);
}

// With mu held.
void signal_rx_locked(Engine& e) REQUIRES(e.mu) {
    if (e.rx_signalled) return;
    e.rx_signalled = true;
    signal_fd(e.rx_fd);
}

// With mu held.
void clear_rx_locked(Engine& e) REQUIRES(e.mu) {
    if (!e.rx_signalled) return;
    e.rx_signalled = false;
    drain_fd(e.rx_fd);
}

// With mu held: true when the handler sleeps and is now to be woken. The caller signals
// kick_fd once it has let go of the lock (the descriptor keeps the event until read).
bool claim_handler_wake_locked(Engine& e) REQUIRES(e.mu) {
    if (!e.handler_sleeping || !e.running || e.main_line_sending) return false;
    e.handler_sleeping = false;
    return true;
}

// With mu held.
void transmit_clear_locked(Engine& e) REQUIRES(e.mu) {
    ring_reset(e.tx);
    // The blocks are dropped; a write in progress still reads its block's bytes, so
    // they stay where they are until it is over.
    e.blocks_used = 0;
    e.slow_block = false;
    e.tx_queued.store(0, std::memory_order_relaxed);
    e.lagging.store(false, std::memory_order_relaxed);
    ++e.tx_generation;
    if (e.space_threshold >= 0) signal_fd(e.space_fd);
}

// With mu held: store one received byte unless the ring is full.
void store_locked(Engine& e, std::uint8_t byte) REQUIRES(e.mu) {
    if (e.rx.count >= ring_size) return;  // ring full: dropped
    e.rx.data[e.rx.in] = byte;
    advance(e.rx.in);
    ++e.rx.count;
    signal_rx_locked(e);
}

// The receive step of the handler, with mu held.
void receive_step_locked(Engine& e, std::uint8_t byte) REQUIRES(e.mu) {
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
    EngineLock lock(e.mu);
    if (e.hang_noted) return;
    e.hang_noted = true;
    signal_rx_locked(e);
    signal_fd(e.space_fd);
    if (e.in_fd_waking) {
        dos::remove_wake_fd(e.line.in_fd);
        e.in_fd_waking = false;
    }
}

// Whether idle waits wake on the line's input: while no handler runs (the handler's
// own waits take the input while it does), until the line is gone.
void set_input_wakes(Engine& e, bool on) {
    EngineLock lock(e.mu);
    if (on == e.in_fd_waking) return;
    if (on) {
        dos::add_wake_fd(e.line.in_fd);
    } else {
        dos::remove_wake_fd(e.line.in_fd);
    }
    e.in_fd_waking = on;
}

// The room a socket or pipe may be read into now (mu held): the rest stays with the
// kernel until the door takes what the ring holds. A serial port is read in full.
std::size_t receive_room_locked(Engine& e, std::size_t max_bytes) REQUIRES(e.mu) {
    if (!e.line.holds_back) return max_bytes;
    std::size_t room = static_cast<std::size_t>(ring_size - e.rx.count);
    if (room == 0) e.rx_held_back = true;
    return std::min(room, max_bytes);
}

// Reads what the line has (up to max_bytes) and runs each byte through the rules.
void receive_from_line(Engine& e, bool bios_rules, std::size_t max_bytes) {
    std::uint8_t buf[kReadChunk];
    {
        EngineLock lock(e.mu);
        max_bytes = receive_room_locked(e, max_bytes);
    }
    if (max_bytes == 0) return;
    std::size_t want = std::min(max_bytes, sizeof buf);
    long got = line_read(e.line, buf, want);
    if (got < 0) {
        note_hung(e);
        return;
    }
    EngineLock lock(e.mu);
    for (long i = 0; i < got; ++i) {
        if (!bios_rules) {
            receive_step_locked(e, buf[i]);
        } else if (buf[i] != kCallEnding) {
            store_locked(e, buf[i]);
        }
    }
}

// Copies what may be sent now out of the transmit ring (mu held). 0 when nothing.
int transmit_snapshot_locked(Engine& e, std::uint8_t* out, std::uint64_t& generation)
    REQUIRES(e.mu) {
    if (e.tx.count == 0 || e.paused) return 0;
    int n = e.tx.count;
    int first = std::min(n, ring_size - e.tx.out + 1);
    std::memcpy(out, &e.tx.data[e.tx.out], static_cast<std::size_t>(first));
    if (n > first) std::memcpy(out + first, &e.tx.data[1], static_cast<std::size_t>(n - first));
    generation = e.tx_generation;
    return n;
}

// The transmit step: one write of the first handed-over block's rest, or of everything
// the ring holds, that may go now. The transmit guard keeps two writers (the handler,
// and a wait that runs the step itself while no handler runs) from writing at the same
// time; bytes left behind wake a sleeping handler to wait for room on the line.
void transmit_step(Engine& e) {
    if (!e.ignore_cts && !line_cts(e.line)) return;
    std::uint8_t buf[ring_size];
    const std::uint8_t* from = buf;
    std::uint64_t generation = 0;
    std::size_t n;
    int block = -1;
    bool encoded = false;
    {
        EngineLock lock(e.mu);
        if (e.tx_busy || e.paused) return;
        if (e.blocks_used > 0) {
            block = e.first_block;
            const Block& b = e.blocks[block];
            from = reinterpret_cast<const std::uint8_t*>(b.bytes.data()) + b.at;
            n = b.left();
            encoded = b.encoded;
            generation = e.tx_generation;
            e.busy_block = block;
        } else {
            n = static_cast<std::size_t>(transmit_snapshot_locked(e, buf, generation));
            if (n == 0) return;
        }
        e.tx_busy = true;
    }
    iovec piece{const_cast<std::uint8_t*>(from), n};
    long put = encoded ? line_write_encoded(e.line, from, n) : line_write(e.line, &piece, 1);
    bool tell_waiter = false, kick = false;
    {
        EngineLock lock(e.mu);
        e.tx_busy = false;
        e.busy_block = -1;
        if (put > 0 && generation == e.tx_generation) {  // not cancelled while it ran
            if (block >= 0) {
                Block& b = e.blocks[block];
                b.at += static_cast<std::size_t>(put);
                if (b.left() == 0) {
                    b.end = 0;
                    b.at = 0;
                    e.first_block ^= 1;
                    e.slow_block = false;
                    if (--e.blocks_used > 0) e.first_block_since_us = dos::monotonic_micros();
                }
            } else {
                e.tx.out = static_cast<int>((e.tx.out - 1 + put) % ring_size) + 1;
                e.tx.count -= static_cast<int>(put);
            }
            update_queued_locked(e);
            // What waits now is a new batch: its age counts from this write, so a ring
            // that never empties is not sent in small pieces as fast as they come.
            e.first_pending_us = dos::monotonic_micros();
        }
        const int queued = queued_locked(e);
        if (queued == 0) e.flush_requested = false;
        tell_waiter =
            e.space_threshold >= 0 && queued_locked(e, e.space_behind) <= e.space_threshold;
        kick = queued > 0 && claim_handler_wake_locked(e);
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
        EngineLock lock(e.mu);
        signal_rx_locked(e);
    }
    e.dcd_seen = dcd;
}

// One round of the handler: decide what to wait for, wait, then run the steps.
void handler_round(Engine& e) {
    bool want_out;
    bool read_line = true;  // false while a full ring holds the line back
    int block_wake_ms = -1;
    std::int64_t batch_wait_us = -1;
    {
        EngineLock lock(e.mu);
        bool waiting = (e.tx.count > 0 || e.blocks_used > 0) && !e.paused && !e.tx_busy;
        std::int64_t age = dos::monotonic_micros() - e.first_pending_us;
        want_out = waiting && (e.blocks_used > 0 || e.tx.count >= kBatchBytes ||
                               e.flush_requested || age >= kBatchWaitMicros);
        if (waiting && !want_out) batch_wait_us = kBatchWaitMicros - age;
        e.handler_sleeping = !want_out;
        if (e.line.holds_back && e.rx.count >= ring_size) e.rx_held_back = true;
        read_line = !e.rx_held_back;
        // A block that stays on the line marks a slow line once its time is up; the
        // poll below wakes for that moment.
        if (e.blocks_used > 0 && !e.slow_block) {
            const std::int64_t left =
                e.first_block_since_us + kSlowBlockMicros - dos::monotonic_micros();
            if (left <= 0) {
                e.slow_block = true;
                update_queued_locked(e);
            } else {
                block_wake_ms = static_cast<int>(left / 1000) + 1;
            }
        }
    }
    watch_dcd(e);
    bool line_usable = line_is_open(e.line) && !e.line.hung;
    int timeout = line_usable && e.line.modem_lines ? kDcdWatchMillis : -1;
    if (block_wake_ms >= 0 && (timeout < 0 || block_wake_ms < timeout)) timeout = block_wake_ms;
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
        // Left out of the wait while held back: a hang-up waits with the caller's bytes
        // (the main line's carrier checks look at the line itself).
        fds[n++] = pollfd{e.line.in_fd, static_cast<short>(read_line ? POLLIN | POLLRDHUP : 0), 0};
        if (want_out) {
            if (e.line.out_fd == e.line.in_fd) {
                fds[in_slot].events |= POLLOUT;
                out_slot = in_slot;
            } else {
                out_slot = static_cast<int>(n);
                fds[n++] = pollfd{e.line.out_fd, POLLOUT, 0};
            }
        }
        if (!read_line && out_slot != in_slot) fds[in_slot].fd = -1;  // not waited on at all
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
        EngineLock lock(e.mu);
        e.hang_noted = false;
        e.paused = false;
        e.cancel_event = false;
    }
    dos::add_wake_fd(e.rx_fd);
    dos::add_idle_hook(transmit_flush);
    if (ok) {
        set_input_wakes(e, true);
        // Keys the caller typed while the line asked its terminal something.
        while (line_held_count(e.line) > 0) receive_from_line(e, false, kReadChunk);
    }
    return ok;
}

void port_close() {
    Engine& e = eng();
    engine_stop();
    set_input_wakes(e, false);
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

bool port_gone_for_good() {
    Line& line = eng().line;
    return !line_is_open(line) || line.hung.load();
}

void port_set_dtr(bool on) {
    Engine& e = eng();
    if (!line_is_open(e.line)) return;
    if (!on && !e.line.modem_lines) {
        engine_stop();
        set_input_wakes(e, false);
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
    EngineLock lock(e.mu);
    ring_reset(e.rx);
    transmit_clear_locked(e);
    clear_rx_locked(e);
    if (e.rx_held_back) {
        e.rx_held_back = false;
        if (e.running) signal_fd(e.kick_fd);
    }
}

void engine_start() {
    Engine& e = eng();
    ensure_fds(e);
    if (e.running || !line_is_open(e.line)) return;
    // Keys the line took while it waited for a terminal's answer go first: the handler
    // reads only when the line has more.
    while (line_held_count(e.line) > 0) receive_from_line(e, false, kReadChunk);
    // The handler owns the line's input now; idle waits wake on the receive ring.
    set_input_wakes(e, false);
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
    if (line_is_open(e.line) && !e.line.hung) set_input_wakes(e, true);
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
        EngineLock lock(e.mu);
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
        update_queued_locked(e);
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
    EngineLock lock(e.mu);
    transmit_clear_locked(e);
}

void transmit_flush() {
    Engine& e = eng();
    bool kick = false;
    {
        EngineLock lock(e.mu);
        if (e.tx.count == 0 && e.blocks_used == 0) return;
        e.flush_requested = true;
        kick = claim_handler_wake_locked(e);
    }
    if (kick) signal_fd(e.kick_fd);
}

namespace {

// With mu held: the slot a block handed over now would take, or -1 when both are taken,
// the line is slow behind the one there, or the ring is being written.
int hand_over_slot_locked(Engine& e, std::size_t size) REQUIRES(e.mu) {
    if (!e.running || size < kHandOverBytes || e.blocks_used == 2) return -1;
    if (e.blocks_used == 1 && lagging_locked(e)) return -1;
    if (e.tx_busy && e.busy_block < 0 && e.tx.count > 0) return -1;
    int slot = (e.first_block + e.blocks_used) % 2;
    if (slot == e.busy_block) {
        // Dropped by a cancel while a write still reads it: the other one is free.
        if (e.blocks_used > 0) return -1;
        slot = e.first_block ^ 1;
    }
    return slot;
}

// With mu held: the block in `slot` joins the queue.
void queue_block_locked(Engine& e, int slot) REQUIRES(e.mu) {
    if (e.blocks_used == 0) e.first_block = slot;
    if (++e.blocks_used == 1) e.first_block_since_us = dos::monotonic_micros();
    update_queued_locked(e);
}

// With mu held: hands text to the handler as a block, behind the blocks it has and with
// what the ring holds in front (the ring's bytes are older than the text). False when
// no slot is free.
bool hand_over_locked(Engine& e, std::string_view text) REQUIRES(e.mu) {
    const int slot = hand_over_slot_locked(e, text.size());
    if (slot < 0) return false;
    Block& b = e.blocks[slot];
    b.bytes.clear();
    b.at = 0;
    b.encoded = false;
    if (e.tx.count > 0) {
        std::uint8_t ring[ring_size];
        std::uint64_t generation = 0;
        const bool paused = e.paused;
        e.paused = false;  // the snapshot copies whatever the ring holds
        const int n = transmit_snapshot_locked(e, ring, generation);
        e.paused = paused;
        b.bytes.append(reinterpret_cast<const char*>(ring), static_cast<std::size_t>(n));
        ring_reset(e.tx);
    }
    b.bytes.append(text);
    b.end = b.bytes.size();
    queue_block_locked(e, slot);
    return true;
}

// The main line's part of a block on a line with a codec: the text in the line's form,
// in the spare buffer, when a block could be handed over now with nothing in the ring
// in front of it (the ring's bytes are encoded as they are written). Only the main line
// adds to the queue, so the slot is still free when the block is handed over, unless a
// slow line or a cancel has come in between.
bool encode_for_hand_over(Engine& e, std::string_view text) {
    if (!line_has_codec(e.line)) return false;
    {
        EngineLock lock(e.mu);
        if (e.tx.count > 0 || hand_over_slot_locked(e, text.size()) < 0) return false;
    }
    const std::size_t room = line_encoded_room(e.line, text.size());
    if (e.spare.size() < room) e.spare.resize(room);
    e.spare_end = line_encode(e.line, reinterpret_cast<const std::uint8_t*>(text.data()),
                              text.size(), reinterpret_cast<std::uint8_t*>(e.spare.data()));
    return true;
}

// With mu held: hands the encoded spare buffer over as a block; false as hand_over_locked.
bool hand_over_encoded_locked(Engine& e) REQUIRES(e.mu) {
    if (e.tx.count > 0) return false;
    const int slot = hand_over_slot_locked(e, kHandOverBytes);
    if (slot < 0) return false;
    Block& b = e.blocks[slot];
    b.bytes.swap(e.spare);
    b.end = e.spare_end;
    b.at = 0;
    b.encoded = true;
    queue_block_locked(e, slot);
    return true;
}

}  // namespace

std::size_t transmit_send(std::string_view text) {
    Engine& e = eng();
    if (text.empty()) return 0;
    bool direct = false;
    {
        const bool encoded = text.size() >= kHandOverBytes && encode_for_hand_over(e, text);
        bool kick = false;
        bool handed = false;
        {
            EngineLock lock(e.mu);
            if (e.cancel_event.load(std::memory_order_relaxed)) return text.size();
            handed = (encoded && hand_over_encoded_locked(e)) || hand_over_locked(e, text);
            if (handed) {
                // The handler is woken even during a long send of the main line's.
                kick = e.handler_sleeping;
                e.handler_sleeping = false;
            } else {
                direct = e.tx.count == 0 && e.blocks_used == 0 && !e.paused && !e.tx_busy;
                if (direct) e.tx_busy = true;
            }
        }
        if (kick) signal_fd(e.kick_fd);
        if (handed) return text.size();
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
            EngineLock lock(e.mu);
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
    std::size_t room;
    {
        EngineLock lock(e.mu);
        room = static_cast<std::size_t>(ring_size - e.tx.count);
    }
    std::size_t n = std::min(room, text.size() - taken);
    if (n == 0) return taken;
    if (!queue_text(e, text.substr(taken, n), true)) return text.size();
    taken += n;
    bool step;
    {
        EngineLock lock(e.mu);
        step = e.tx.count >= kMainLineWriteBytes && e.blocks_used == 0;
    }
    if (step) transmit_step(e);
    // What the line did not take goes as soon as the line has room.
    transmit_flush();
    return taken;
}

void transmit_main_line_sends(bool on) {
    Engine& e = eng();
    bool kick = false;
    {
        EngineLock lock(e.mu);
        e.main_line_sending = on;
        if (!on && (e.tx.count > 0 || e.blocks_used > 0)) {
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

bool transmit_lagging() {
    return eng().lagging.load(std::memory_order_relaxed);
}

int transmit_count_behind_block() {
    Engine& e = eng();
    EngineLock lock(e.mu);
    return queued_locked(e, true);
}

TransmitWait wait_transmit_room(int max_queued, int max_millis, bool behind_block) {
    Engine& e = eng();
    // The usual case (newline asks after every line) needs no lock: the count the main
    // line reads is never below the truth.
    if (e.tx_queued.load(std::memory_order_relaxed) <= max_queued) return TransmitWait::room;
    bool flushed = false;
    bool paused = false;  // output paused by the caller: the line's room does not matter
    bool blocks = false;  // handed-over blocks wait: the handler writes them
    std::int64_t absent_since = -1;
    const std::int64_t give_up = max_millis < 0 ? -1 : dos::monotonic_millis() + max_millis;
    for (;;) {
        {
            EngineLock lock(e.mu);
            if (queued_locked(e, behind_block) <= max_queued) {
                e.space_threshold = -1;
                return TransmitWait::room;
            }
            e.space_threshold = max_queued;
            e.space_behind = behind_block;
            paused = e.paused;
            blocks = e.blocks_used > 0;
        }
        int slice = kWaitSliceMillis;
        if (give_up >= 0) {
            std::int64_t left = give_up - dos::monotonic_millis();
            if (left <= 0) {
                EngineLock lock(e.mu);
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
                EngineLock lock(e.mu);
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
        // than wait for the handler to wake, write and tell (not the blocks: the handler
        // is on them, and a second writer would only find the guard taken).
        pollfd p[2] = {{e.space_fd, POLLIN, 0}, {e.line.out_fd, POLLOUT, 0}};
        nfds_t n = !paused && !blocks && line_is_open(e.line) && !e.line.hung ? 2 : 1;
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
    EngineLock lock(e.mu);
    if (e.rx.count == 0) clear_rx_locked(e);
    return e.rx.count;
}

bool receive_take(std::uint8_t& byte) {
    Engine& e = eng();
    EngineLock lock(e.mu);
    if (e.rx.count == 0) {
        clear_rx_locked(e);
        return false;
    }
    byte = e.rx.data[e.rx.out];
    advance(e.rx.out);
    --e.rx.count;
    if (e.rx.count == 0) clear_rx_locked(e);
    if (e.rx_held_back && ring_size - e.rx.count >= kResumeRoom) {
        e.rx_held_back = false;
        if (e.running) signal_fd(e.kick_fd);  // the handler reads the line again
    }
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
    EngineLock lock(e.mu);
    if (e.running) signal_fd(e.kick_fd);
}

bool output_paused() {
    Engine& e = eng();
    EngineLock lock(e.mu);
    return e.paused;
}

void clear_output_paused() {
    Engine& e = eng();
    EngineLock lock(e.mu);
    e.paused = false;
    if (e.running) signal_fd(e.kick_fd);
}

bool take_cancel_event() {
    return eng().cancel_event.exchange(false);
}

void receive_byte_for_test(std::uint8_t byte) {
    Engine& e = eng();
    EngineLock lock(e.mu);
    receive_step_locked(e, byte);
}

}  // namespace serial
