// Joining names: whole for a name of this system, the DOS join's 50 characters for a
// DOS-form one.
#include "doorkit/util/path_text.h"

namespace {

// An empty directory counts as having no separator, so joining it with X gives \X.
bool ends_in_separator(std::string_view dir) {
    return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

}  // namespace

PathText<50> join_path(std::string_view directory, std::string_view name) {
    // The directory alone decides which rule applies.
    if (dos_form_name(directory)) {
        Str<50> dir(directory);
        Str<50> file(name);
        // Holds both 50-character parts and the backslash uncut; the 50-character limit falls on
        // the joined name at the return.
        Str255 r(dir);
        if (!ends_in_separator(dir.view())) r.push_back('\\');
        r.append(file.view());
        return PathText<50>(r.view());
    }
    std::string r(directory);
    if (!ends_in_separator(directory)) r.push_back('\\');
    r.append(name);
    return PathText<50>(r);
}

// Adds no separators, so the parts must bring their own.
PathText<50> join_three(std::string_view a, std::string_view b, std::string_view c) {
    if (dos_form_name(a)) {
        Str255 r{Str<50>(a)};
        r.append(Str<50>(b).view());
        r.append(Str<50>(c).view());
        return PathText<50>(r.view());
    }
    std::string r(a);
    r.append(b);
    r.append(c);
    return PathText<50>(r);
}
