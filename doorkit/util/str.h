// Str<N>: the kit's text type. A length-prefixed string of single-byte characters
// (code page 437) with a fixed capacity of N (at most 255). Every assignment, append
// and concatenation cuts at the capacity without notice, so the width rules of the
// door's texts (30-character names, 50-character paths, 255-character lines) hold by
// construction. Positions are 0-based in code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
class Str {
    static_assert(N >= 1 && N <= 255, "a text holds 1 to 255 characters");

  public:
    static constexpr std::size_t npos = std::string_view::npos;
    static constexpr std::size_t capacity = N;

    Str() = default;
    Str(const char* s) { assign(std::string_view(s)); }
    Str(std::string_view s) { assign(s); }
    Str(const std::string& s) { assign(std::string_view(s)); }
    Str(std::size_t count, char c) { assign(count, c); }
    template <std::size_t M>
    Str(const Str<M>& other) {
        assign(other.view());
    }

    Str& operator=(std::string_view s) { return assign(s); }
    Str& operator=(const char* s) { return assign(std::string_view(s)); }
    Str& operator=(const std::string& s) { return assign(std::string_view(s)); }
    template <std::size_t M>
    Str& operator=(const Str<M>& other) {
        return assign(other.view());
    }

    Str& assign(std::string_view s) {
        len_ = static_cast<std::uint8_t>(s.size() < N ? s.size() : N);
        std::memmove(data_, s.data(), len_);
        return *this;
    }
    Str& assign(std::size_t count, char c) {
        len_ = static_cast<std::uint8_t>(count < N ? count : N);
        std::memset(data_, c, len_);
        return *this;
    }

    std::size_t size() const { return len_; }
    std::size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool full() const { return len_ == N; }

    const char* data() const { return data_; }
    char* data() { return data_; }
    std::string_view view() const { return std::string_view(data_, len_); }
    std::string str() const { return std::string(data_, len_); }

    // 0-based access; the caller keeps i below size().
    char operator[](std::size_t i) const { return data_[i]; }
    char& operator[](std::size_t i) { return data_[i]; }
    // The character code at i as 0..255, or 0 when i is past the end.
    std::uint8_t code(std::size_t i) const {
        return i < len_ && i < N ? static_cast<std::uint8_t>(data_[i]) : 0;
    }
    char front() const { return len_ ? data_[0] : '\0'; }
    char back() const { return len_ ? data_[len_ - 1] : '\0'; }

    void clear() { len_ = 0; }
    // Cuts to n characters (never grows).
    void truncate(std::size_t n) {
        if (n < len_) len_ = static_cast<std::uint8_t>(n);
    }
    void pop_back() {
        if (len_) --len_;
    }
    // Appends c; dropped when the text is full.
    void push_back(char c) {
        if (len_ < N) data_[len_++] = c;
    }
    Str& append(std::string_view s) {
        std::size_t room = N - len_;
        std::size_t n = s.size() < room ? s.size() : room;
        std::memmove(data_ + len_, s.data(), n);
        len_ = static_cast<std::uint8_t>(len_ + n);
        return *this;
    }
    Str& operator+=(std::string_view s) { return append(s); }
    Str& operator+=(const char* s) { return append(std::string_view(s)); }
    Str& operator+=(char c) {
        push_back(c);
        return *this;
    }
    template <std::size_t M>
    Str& operator+=(const Str<M>& s) {
        return append(s.view());
    }

    // Removes count characters from pos (clamped to the text).
    void erase(std::size_t pos, std::size_t count = npos) {
        if (pos >= len_) return;
        if (count > len_ - pos) count = len_ - pos;
        std::memmove(data_ + pos, data_ + pos + count, len_ - pos - count);
        len_ = static_cast<std::uint8_t>(len_ - count);
    }
    // Inserts s at pos (clamped); what no longer fits falls off the end.
    void insert(std::size_t pos, std::string_view s) {
        if (pos > len_) pos = len_;
        std::string tmp(view().substr(0, pos));
        tmp.append(s);
        tmp.append(view().substr(pos));
        assign(tmp);
    }
    Str substr(std::size_t pos, std::size_t count = npos) const {
        if (pos >= len_) return Str();
        return Str(view().substr(pos, count));
    }
    std::size_t find(std::string_view s, std::size_t from = 0) const {
        if (s.empty()) return npos;
        return view().find(s, from);
    }
    std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
    bool starts_with(std::string_view s) const { return view().starts_with(s); }
    bool ends_with(std::string_view s) const { return view().ends_with(s); }

    friend bool operator==(const Str& a, std::string_view b) { return a.view() == b; }
    template <std::size_t M>
    friend bool operator==(const Str& a, const Str<M>& b) {
        return a.view() == b.view();
    }

  private:
    std::uint8_t len_ = 0;
    char data_[N];
};

using Str255 = Str<255>;

// Concatenation yields a 255-character text, cut at its end.
template <std::size_t A, std::size_t B>
Str255 operator+(const Str<A>& a, const Str<B>& b) {
    Str255 r(a);
    r.append(b.view());
    return r;
}
template <std::size_t A>
Str255 operator+(const Str<A>& a, std::string_view b) {
    Str255 r(a);
    r.append(b);
    return r;
}
template <std::size_t A>
Str255 operator+(std::string_view a, const Str<A>& b) {
    Str255 r(a);
    r.append(b.view());
    return r;
}
template <std::size_t A>
Str255 operator+(const Str<A>& a, char c) {
    Str255 r(a);
    r.push_back(c);
    return r;
}
template <std::size_t A>
Str255 operator+(char c, const Str<A>& b) {
    Str255 r(std::string_view(&c, 1));
    r.append(b.view());
    return r;
}
