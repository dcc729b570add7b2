// quorval-orders: the sysop's side of sealed card orders.
//
//   quorval-orders keygen PUBLIC_FILE SECRET_FILE
//       makes a key pair: PUBLIC_FILE (one line of base64) is named in the store's
//       configuration ("SEAL=..." after the last department); SECRET_FILE (readable by
//       its owner only) stays with the sysop, off the BBS machine if it can.
//   quorval-orders open SECRET_FILE [ORDER_FILE]
//       prints ORDER_FILE (ccorder.dat; standard input without it) in its usual layout:
//       each sealed line opened back into its record, every other line as it is.
//       Exit 1 when a sealed line cannot be opened (a wrong key, a damaged line).
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kSealed = "SEALED ";

std::string to_base64(const unsigned char* bytes, std::size_t n) {
    std::size_t length = sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, bytes, n, sodium_base64_VARIANT_ORIGINAL);
    text.resize(length - 1);
    return text;
}

bool from_base64(std::string_view text, std::vector<unsigned char>& out) {
    out.assign(text.size(), 0);
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out.resize(length);
    return true;
}

// Writes text to a new file with the given mode; refuses to replace one.
bool write_new_file(const char* path, const std::string& text, mode_t mode) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        std::fprintf(stderr, "quorval-orders: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) std::fprintf(stderr, "quorval-orders: %s: cannot be written\n", path);
    return ok;
}

int keygen(const char* public_path, const char* secret_path) {
    unsigned char pk[crypto_box_PUBLICKEYBYTES];
    unsigned char sk[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(pk, sk);
    std::string secret = to_base64(pk, sizeof pk) + "\n" + to_base64(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    if (!write_new_file(secret_path, secret, 0600)) return 1;
    sodium_memzero(secret.data(), secret.size());
    if (!write_new_file(public_path, to_base64(pk, sizeof pk) + "\r\n", 0644)) return 1;
    return 0;
}

int open_orders(const char* secret_path, const char* order_path) {
    std::ifstream key_file(secret_path);
    std::string pk_text, sk_text;
    std::vector<unsigned char> pk, sk;
    if (!std::getline(key_file, pk_text) || !std::getline(key_file, sk_text) ||
        !from_base64(pk_text, pk) || !from_base64(sk_text, sk) ||
        pk.size() != crypto_box_PUBLICKEYBYTES || sk.size() != crypto_box_SECRETKEYBYTES) {
        std::fprintf(stderr, "quorval-orders: %s holds no secret key\n", secret_path);
        return 2;
    }
    std::ifstream order_file;
    std::istream* in = &std::cin;
    if (order_path) {
        order_file.open(order_path, std::ios::binary);
        if (!order_file) {
            std::fprintf(stderr, "quorval-orders: %s: %s\n", order_path, std::strerror(errno));
            return 2;
        }
        in = &order_file;
    }
    int status = 0;
    long number = 0;
    std::string line;
    while (std::getline(*in, line)) {
        ++number;
        bool ended = !in->eof();  // the line had its LF
        std::string body = line;
        if (!body.empty() && body.back() == '\r') body.pop_back();
        std::vector<unsigned char> sealed;
        if (body.rfind(kSealed, 0) != 0) {
            std::cout << line << (ended ? "\n" : "");
            continue;
        }
        if (!from_base64(std::string_view(body).substr(kSealed.size()), sealed) ||
            sealed.size() < crypto_box_SEALBYTES) {
            std::fprintf(stderr, "quorval-orders: line %ld: not a sealed record\n", number);
            status = 1;
            continue;
        }
        std::string record(sealed.size() - crypto_box_SEALBYTES, '\0');
        if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(record.data()), sealed.data(),
                                 sealed.size(), pk.data(), sk.data()) != 0) {
            std::fprintf(stderr, "quorval-orders: line %ld: cannot be opened with this key\n",
                         number);
            status = 1;
            continue;
        }
        std::cout << record;
    }
    sodium_memzero(sk.data(), sk.size());
    std::cout.flush();
    return status;
}

int usage() {
    std::fputs(
        "Usage: quorval-orders keygen PUBLIC_FILE SECRET_FILE\n"
        "       quorval-orders open SECRET_FILE [ORDER_FILE]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 2;
    if (argc == 4 && std::strcmp(argv[1], "keygen") == 0) return keygen(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "open") == 0)
        return open_orders(argv[2], argc == 4 ? argv[3] : nullptr);
    return usage();
}
