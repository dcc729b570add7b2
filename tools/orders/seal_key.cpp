// Sealed orders: the key pair and the opening of sealed lines.
#include "tools/orders/seal_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/orders/input_file.h"

namespace orders {
namespace {

// Makes the key pair files and opens sealed records with them, through libsodium's base64 and
// sealed box calls. make_key_pair checks both names, draws the keys and writes the public file,
// then the secret one, which holds both keys because opening a sealed box takes both.
// SecretKey::load reads that secret file back, and open gives a record only after a load has
// succeeded.
std::string to_base64(const unsigned char* bytes, std::size_t n) {
    std::size_t length = sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, bytes, n, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a closing zero byte, which a std::string must not carry: a 32-byte
    // key gives 45, and 44 characters remain.
    text.resize(length - 1);
    return text;
}

bool from_base64(std::string_view text, std::vector<unsigned char>& out) {
    // Decoded bytes are fewer than the base64 characters they come from, so the text's own size is
    // always room enough.
    out.assign(text.size(), 0);
    std::size_t length = 0;
    // No characters are set to be ignored and no end pointer is given, so a blank or anything left
    // over after the base64 makes the whole text fail.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out.resize(length);
    return true;
}

std::string_view without_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The directory a new file goes into must be there and writable.
bool directory_takes_files(const std::string& path, std::string& error) {
    std::size_t slash = path.rfind('/');
    // "keys/pub" gives "keys", "/pub" gives "/" and "pub" gives ".".
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool name_is_free(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link that leads nowhere still counts as a taken
    // name.
    if (::lstat(path.c_str(), &st) == 0) {
        error = path + ": exists already; a key file is never replaced";
        return false;
    }
    if (errno != ENOENT) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return directory_takes_files(path, error);
}

// Writes text to a new file with the given mode, on the disk when it returns; a file it
// made and could not fill is removed again.
bool write_new_file(const std::string& path, const std::string& text, mode_t mode,
                    std::string& error) {
    // O_EXCL makes the creation itself fail when the name has been taken since name_is_free
    // looked.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The umask may have cut down the mode given to open; this sets it exactly.
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        // write may take only part of the text, so the loop goes on from done.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        error = path + ": cannot be written (" + std::strerror(write_errno) + ")";
        ::unlink(path.c_str());
    }
    return ok;
}

}  // namespace

SecretKey::~SecretKey() {
    // sodium_memzero is used because a plain memset just before the object ends could be optimized
    // away.
    sodium_memzero(sk_, sizeof sk_);
}

bool SecretKey::load(const std::string& path, std::string& error) {
    InputFile file;
    std::string text;
    if (!file.open(path) || !file.read_all(text, 4096)) {
        error = file.error();
        return false;
    }
    std::size_t lf = text.find('\n');
    std::vector<unsigned char> pk, sk;
    // The sizes are part of the test because the copies below take exactly that many bytes from
    // each vector.
    bool ok = lf != std::string::npos &&
              from_base64(without_line_end(std::string_view(text).substr(0, lf)), pk) &&
              from_base64(without_line_end(std::string_view(text).substr(lf + 1)), sk) &&
              pk.size() == sizeof pk_ && sk.size() == sizeof sk_;
    // Wiped before the result is looked at, so it happens on both ways out; ok already has all it
    // needs from the text.
    sodium_memzero(text.data(), text.size());
    if (!ok) {
        if (!sk.empty()) sodium_memzero(sk.data(), sk.size());
        error = path + " holds no secret key";
        return false;
    }
    // The members change only after both keys have passed, so a failed load leaves a key loaded
    // earlier in place.
    std::memcpy(pk_, pk.data(), sizeof pk_);
    std::memcpy(sk_, sk.data(), sizeof sk_);
    sodium_memzero(sk.data(), sk.size());
    loaded_ = true;
    return true;
}

bool SecretKey::open(std::string_view base64, std::string& record, std::string& why) const {
    std::vector<unsigned char> sealed;
    // A sealed box is crypto_box_SEALBYTES (48) longer than its record, so 548 bytes hold a record
    // of 500. Anything shorter is refused here, or the subtraction below would wrap to a huge
    // size.
    if (!from_base64(without_line_end(base64), sealed) || sealed.size() < crypto_box_SEALBYTES) {
        why = "not a sealed record";
        return false;
    }
    record.assign(sealed.size() - crypto_box_SEALBYTES, '\0');
    // The box is authenticated, so a changed byte fails here just as a wrong key does.
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(record.data()), sealed.data(),
                             sealed.size(), pk_, sk_) != 0) {
        record.clear();
        why = "cannot be opened with this key";
        return false;
    }
    return true;
}

bool make_key_pair(const std::string& public_path, const std::string& secret_path,
                   std::string& error) {
    if (public_path == secret_path) {
        error = "the public and the secret file must have two names";
        return false;
    }
    // Both names are checked before the keys are drawn, so a taken secret name does not leave a
    // lone public file behind.
    if (!name_is_free(public_path, error) || !name_is_free(secret_path, error)) return false;
    unsigned char pk[crypto_box_PUBLICKEYBYTES];
    unsigned char sk[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(pk, sk);
    // The public key comes first, the order in which load reads the two lines.
    std::string secret = to_base64(pk, sizeof pk) + "\n" + to_base64(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    bool ok = write_new_file(public_path, to_base64(pk, sizeof pk) + "\r\n", 0644, error);
    if (ok && !write_new_file(secret_path, secret, 0600, error)) {
        ::unlink(public_path.c_str());  // a public key without its secret is no use
        ok = false;
    }
    // Reached whether the files were written or not.
    sodium_memzero(secret.data(), secret.size());
    return ok;
}

}  // namespace orders
