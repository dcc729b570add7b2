// PathText<N>: a file or directory name as the door keeps it. A name of this system
// (rooted at `/`, or relative without a drive letter) is kept whole, however long; a
// DOS-form name (a drive letter and a colon, mapped through DOOR_DRIVE_X) keeps the
// DOS limit N of the text it stands in for, cut at its end as such a text is. A name
// longer than the system takes is never cut: the platform refuses it and the refusal
// names it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "doorkit/util/str.h"

// The longest path the system takes (PATH_MAX less its terminating zero byte).
constexpr std::size_t system_path_limit = 4095;

// A drive letter and a colon begin the name.
inline bool dos_form_name(std::string_view name) {
    if (name.size() < 2 || name[1] != ':') return false;
    char c = name[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The name as a text of DOS limit dos_limit keeps it: whole unless it is a DOS-form name.
inline std::string_view kept_name(std::string_view name, std::size_t dos_limit) {
    return dos_form_name(name) && name.size() > dos_limit ? name.substr(0, dos_limit) : name;
}

template <std::size_t N>
class PathText {
  public:
    static constexpr std::size_t npos = std::string_view::npos;
    static constexpr std::size_t dos_limit = N;

    PathText() = default;
    PathText(const char* s) { assign(std::string_view(s)); }
    PathText(std::string_view s) { assign(s); }
    PathText(const std::string& s) { assign(std::string_view(s)); }
    template <std::size_t M>
    PathText(const Str<M>& s) {
        assign(s.view());
    }
    template <std::size_t M>
    PathText(const PathText<M>& s) {
        assign(s.view());
    }

    PathText& operator=(std::string_view s) { return assign(s); }
    PathText& operator=(const char* s) { return assign(std::string_view(s)); }
    PathText& operator=(const std::string& s) { return assign(std::string_view(s)); }
    template <std::size_t M>
    PathText& operator=(const Str<M>& s) {
        return assign(s.view());
    }
    template <std::size_t M>
    PathText& operator=(const PathText<M>& s) {
        return assign(s.view());
    }

    PathText& assign(std::string_view s) {
        text_.assign(kept_name(s, N));
        return *this;
    }

    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    // No more room: the DOS limit of a DOS-form name, the system's of any other.
    bool full() const { return text_.size() >= (dos_form_name(text_) ? N : system_path_limit); }
    std::string_view view() const { return text_; }
    const std::string& str() const { return text_; }
    char operator[](std::size_t i) const { return text_[i]; }
    char front() const { return text_.empty() ? '\0' : text_.front(); }
    char back() const { return text_.empty() ? '\0' : text_.back(); }
    void clear() { text_.clear(); }
    void truncate(std::size_t n) {
        if (n < text_.size()) text_.resize(n);
    }
    void pop_back() {
        if (!text_.empty()) text_.pop_back();
    }
    // Appends; a DOS-form name still stops at its DOS limit.
    PathText& append(std::string_view s) {
        std::string whole = text_;
        whole.append(s);
        return assign(whole);
    }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    PathText& operator+=(std::string_view s) { return append(s); }
    PathText& operator+=(char c) {
        push_back(c);
        return *this;
    }
    std::size_t find(char c, std::size_t from = 0) const { return text_.find(c, from); }
    std::size_t rfind(char c) const { return text_.rfind(c); }
    bool starts_with(std::string_view s) const { return view().starts_with(s); }
    bool ends_with(std::string_view s) const { return view().ends_with(s); }

    friend bool operator==(const PathText& a, std::string_view b) { return a.view() == b; }
    template <std::size_t M>
    friend bool operator==(const PathText& a, const PathText<M>& b) {
        return a.view() == b.view();
    }

  private:
    std::string text_;
};

// The longest DOS file name the kit's file layer took.
using FileName = PathText<64>;

// directory + name with a backslash between them unless the directory ends in a
// separator (`\` or `/`). A DOS-form directory keeps the DOS join: each part and the
// result at most 50 characters.
PathText<50> join_path(std::string_view directory, std::string_view name);
// a + b + c as one name, by the same rule.
PathText<50> join_three(std::string_view a, std::string_view b, std::string_view c);
