// Telnet on the caller's line (RFC 854, 857, 858): the door's side of the protocol as a
// pure codec over byte buffers, so the line applies it without knowing its rules.
//
// From the caller: IAC IAC is one 0xFF data byte; IAC WILL/WONT/DO/DONT with its option
// byte and IAC SB ... IAC SE are consumed; other two-byte commands (NOP, AYT, ...) too.
// As keys, CR NUL and CR LF are one CR. Options: the door offers ECHO and SGA at the
// start and accepts BINARY either way and SGA from the client; it may ask the client
// for its window size (NAWS, RFC 1073) and takes the rows from the client's
// subnegotiation. Every other option is refused, and each refusal is sent once only,
// so two sides that disagree cannot loop. A sequence split across reads is carried over
// in the state.
//
// To the caller: every 0xFF data byte goes out doubled.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace serial {

namespace telnet {
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSga = 3;
constexpr std::uint8_t kNaws = 31;
}  // namespace telnet

struct TelnetState {
    enum class Rx : std::uint8_t { data, after_cr, after_iac, option, sub, sub_iac };
    Rx rx = Rx::data;
    std::uint8_t verb = 0;          // WILL/WONT/DO/DONT waiting for its option byte
    std::bitset<256> ours;          // options enabled on the door's side
    std::bitset<256> theirs;        // options enabled on the caller's side
    std::bitset<256> refused_us;    // a WONT already sent for a DO we refuse
    std::bitset<256> refused_them;  // a DONT already sent for a WILL we refuse
    std::bitset<256> asked_them;    // a DO sent, the client's answer not yet in
    // The subnegotiation being received: its option and up to four parameter bytes.
    std::uint8_t sub[5] = {};
    std::uint8_t sub_length = 0;
    // The client's window as NAWS last reported it (0: not reported, or "unknown").
    std::uint16_t window_rows = 0;
    std::uint16_t window_columns = 0;
    bool window_answered = false;  // the client sent its size, or refused to
};

// What the door sends first: IAC WILL ECHO, IAC WILL SGA (keys one by one, no local echo
// at the client). Appended to out.
void telnet_start(TelnetState& state, std::string& out);

// Asks the client for its window size (IAC DO NAWS), once; appended to out.
void telnet_ask_window_size(TelnetState& state, std::string& out);

// How decoded bytes are meant: keys for the door (CR NUL and CR LF give one CR), or a
// binary stream for a transfer program (only the NUL a client in NVT mode puts after CR
// is dropped; an LF is data).
enum class TelnetInput : std::uint8_t { keys, binary };

// Decodes n received bytes in place; returns how many data bytes remain at the start of
// buf. Answers to the caller's negotiation are appended to replies.
std::size_t telnet_decode(TelnetState& state, std::uint8_t* buf, std::size_t n,
                          std::string& replies, TelnetInput mode = TelnetInput::keys);

// Copies n bytes to out with every 0xFF doubled (out holds at least 2n); returns the
// length written. Text without 0xFF is one copy; runs of 0xFF cost no more than text.
// Where the processor has a byte shuffle (SSSE3) it doubles eight bytes a step; the
// same result for any processor is telnet_escape_any_processor, which it falls back on.
std::size_t telnet_escape(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
std::size_t telnet_escape_any_processor(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

}  // namespace serial
