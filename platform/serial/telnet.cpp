// The door's side of telnet: the receive state machine, option answers, and the output
// escape.
#include "platform/serial/telnet.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace serial {
namespace {

using namespace telnet;

// Options the door will do itself, and options it lets the client do.
bool accept_ours(std::uint8_t option) {
    return option == kEcho || option == kSga || option == kBinary;
}
bool accept_theirs(std::uint8_t option) {
    return option == kSga || option == kBinary || option == kNaws;
}

void reply(std::string& replies, std::uint8_t verb, std::uint8_t option) {
    replies += static_cast<char>(kIac);
    replies += static_cast<char>(verb);
    replies += static_cast<char>(option);
}

// One request of the caller. A request for the state an option is already in is an
// acknowledgement and is not answered (the rule that keeps negotiation from looping).
void negotiate(TelnetState& s, std::uint8_t verb, std::uint8_t option, std::string& replies) {
    // The answer to a request of the door's: taken, not answered again.
    if (s.asked_them[option] && (verb == kWill || verb == kWont)) {
        s.asked_them.reset(option);
        if (verb == kWill) s.theirs.set(option);
        if (verb == kWont && option == kNaws) s.window_answered = true;
        return;
    }
    switch (verb) {
        case kWill:
            if (s.theirs[option]) return;
            if (accept_theirs(option)) {
                s.theirs.set(option);
                reply(replies, kDo, option);
            } else if (!s.refused_them[option]) {
                s.refused_them.set(option);
                reply(replies, kDont, option);
            }
            return;
        case kWont:
            if (!s.theirs[option]) return;
            s.theirs.reset(option);
            if (option == kNaws) s.window_answered = true;
            reply(replies, kDont, option);
            return;
        case kDo:
            if (s.ours[option]) return;
            if (accept_ours(option)) {
                s.ours.set(option);
                reply(replies, kWill, option);
            } else if (!s.refused_us[option]) {
                s.refused_us.set(option);
                reply(replies, kWont, option);
            }
            return;
        case kDont:
            if (!s.ours[option]) return;
            s.ours.reset(option);
            reply(replies, kWont, option);
            return;
        default:
            return;
    }
}

void sub_byte(TelnetState& s, std::uint8_t b) {
    if (s.sub_length < sizeof s.sub) s.sub[s.sub_length] = b;
    if (s.sub_length < 255) ++s.sub_length;
}

// A whole subnegotiation: NAWS gives the columns and rows as two 16-bit numbers, high
// byte first. Any other option's, or one of another length, is ignored.
void sub_done(TelnetState& s) {
    if (s.sub_length != 5 || s.sub[0] != kNaws) return;
    s.window_columns = static_cast<std::uint16_t>(s.sub[1] << 8 | s.sub[2]);
    s.window_rows = static_cast<std::uint16_t>(s.sub[3] << 8 | s.sub[4]);
    s.window_answered = true;
}

}  // namespace

void telnet_ask_window_size(TelnetState& state, std::string& out) {
    if (state.theirs[kNaws] || state.asked_them[kNaws]) return;
    state.asked_them.set(kNaws);
    reply(out, kDo, kNaws);
}

void telnet_start(TelnetState& state, std::string& out) {
    for (std::uint8_t option : {kEcho, kSga}) {
        state.ours.set(option);
        reply(out, kWill, option);
    }
}

std::size_t telnet_decode(TelnetState& s, std::uint8_t* buf, std::size_t n, std::string& replies,
                          TelnetInput mode) {
    using Rx = TelnetState::Rx;
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = buf[i];
        // A byte may be looked at twice: once by the state that ends on it, then as the
        // start of what follows (the byte after CR, a command inside a subnegotiation).
        for (bool again = true; again;) {
            again = false;
            switch (s.rx) {
                case Rx::data:
                    if (b == kIac) {
                        s.rx = Rx::after_iac;
                    } else {
                        buf[out++] = b;
                        if (b == '\r') s.rx = Rx::after_cr;
                    }
                    break;
                case Rx::after_cr:
                    s.rx = Rx::data;
                    if (b == 0 && (mode == TelnetInput::keys || !s.theirs[kBinary])) break;
                    if (b == '\n' && mode == TelnetInput::keys) break;
                    again = true;
                    break;
                case Rx::after_iac:
                    s.rx = Rx::data;
                    if (b == kIac) {
                        buf[out++] = kIac;
                    } else if (b >= kWill && b <= kDont) {
                        s.verb = b;
                        s.rx = Rx::option;
                    } else if (b == kSb) {
                        s.rx = Rx::sub;
                        s.sub_length = 0;
                    }  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, a stray kSe: consumed
                    break;
                case Rx::option:
                    s.rx = Rx::data;
                    negotiate(s, s.verb, b, replies);
                    break;
                case Rx::sub:
                    if (b == kIac)
                        s.rx = Rx::sub_iac;
                    else
                        sub_byte(s, b);
                    break;
                case Rx::sub_iac:
                    if (b == kSe) {
                        s.rx = Rx::data;
                        sub_done(s);
                    } else if (b == kIac) {
                        sub_byte(s, kIac);
                        s.rx = Rx::sub;  // a doubled 0xFF inside the parameters
                    } else {
                        s.rx = Rx::after_iac;  // an unterminated subnegotiation ends here
                        again = true;
                    }
                    break;
            }
        }
    }
    return out;
}

namespace {

// Doubles each 0xFF of in[i, end) into out at o, byte by byte without a branch on the
// byte: each is stored twice (one two-byte store) and the output advances by two for a
// 0xFF only.
void escape_bytes(const std::uint8_t* in, std::size_t& i, std::size_t end, std::uint8_t* out,
                  std::size_t& o) {
    for (; i < end; ++i) {
        const std::uint8_t c = in[i];
        const std::uint8_t twice[2] = {c, c};
        std::memcpy(out + o, twice, 2);
        o += 1 + (c == kIac);
    }
}

bool has_iac(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t x = ~w;  // a 0xFF byte is a zero byte here
    return ((x - ones) & ~x & highs) != 0;
}

#if defined(__x86_64__)
// Every pattern of 0xFF bytes in eight: the byte shuffle that doubles them (lanes past
// the output hold 0x80, which gives zero) and the length it gives.
struct DoublingTable {
    std::uint8_t shuffle[256][16];
    std::uint8_t length[256];
};

constexpr DoublingTable make_doubling_table() {
    DoublingTable t{};
    for (int mask = 0; mask < 256; ++mask) {
        int o = 0;
        for (int j = 0; j < 8; ++j) {
            t.shuffle[mask][o++] = static_cast<std::uint8_t>(j);
            if (mask & (1 << j)) t.shuffle[mask][o++] = static_cast<std::uint8_t>(j);
        }
        t.length[mask] = static_cast<std::uint8_t>(o);
        while (o < 16) t.shuffle[mask][o++] = 0x80;
    }
    return t;
}

constexpr DoublingTable doubling = make_doubling_table();

// Eight bytes at a time, without a branch on them: the 0xFF bytes' pattern picks a
// shuffle that doubles them, and sixteen bytes are stored (o <= 2i, so the store stays
// inside 2n while eight bytes are left).
__attribute__((target("ssse3"))) std::size_t escape_words(const std::uint8_t* in, std::size_t n,
                                                          std::uint8_t* out, std::size_t& o) {
    const __m128i iac = _mm_set1_epi8(static_cast<char>(kIac));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, iac)) & 0xFF;
        const __m128i doubled = _mm_shuffle_epi8(
            v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(doubling.shuffle[mask])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), doubled);
        o += doubling.length[mask];
    }
    return i;
}

bool has_byte_shuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

// Text between 0xFF bytes is found with memchr and copied whole; from a 0xFF on, eight
// bytes at a time go through escape_bytes while they hold a 0xFF, so art full of 0xFF
// runs costs no more per byte than other art. Stores stay inside 2n (o <= 2i).
std::size_t telnet_escape_any_processor(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0, o = 0;
    while (i < n) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(in + i, kIac, n - i));
        const std::size_t run = hit ? static_cast<std::size_t>(hit - (in + i)) : n - i;
        std::memcpy(out + o, in + i, run);
        o += run;
        i += run;
        if (!hit) break;
        for (;;) {
            if (i + 8 > n) {
                escape_bytes(in, i, n, out, o);
                return o;
            }
            std::uint64_t w;
            std::memcpy(&w, in + i, 8);
            if (!has_iac(w)) break;
            escape_bytes(in, i, i + 8, out, o);
        }
    }
    return o;
}

std::size_t telnet_escape(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
#if defined(__x86_64__)
    // Where the processor shuffles bytes, every word is one shuffle, 0xFF or not.
    if (has_byte_shuffle()) {
        std::size_t o = 0;
        std::size_t i = escape_words(in, n, out, o);
        escape_bytes(in, i, n, out, o);
        return o;
    }
#endif
    return telnet_escape_any_processor(in, n, out);
}

}  // namespace serial
