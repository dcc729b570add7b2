// Card orders sealed for the sysop with libsodium's sealed box (an anonymous sender's
// X25519 key and XSalsa20-Poly1305): the door holds only the public key, so a copy of
// ccorder.dat, or of the door's whole directory, gives no card numbers away.
#include "store/order_seal.h"

#include <sodium.h>

#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"

namespace {

struct OrderKey {
    bool loaded = false;
    unsigned char public_key[crypto_box_PUBLICKEYBYTES] = {};
};

OrderKey order_key;

}  // namespace

std::string load_order_key(std::string_view file_name) {
    order_key = OrderKey{};
    if (sodium_init() < 0) return "the cryptography library cannot start";
    TextFile file;
    assign_text_file(file, file_name);
    text_reset(file);
    if (io_result() != 0) return "the order key file " + std::string(file_name) + " cannot be read";
    text_set_read_budget(file, host_text_budget);
    Str255 line;
    text_read_line(file, line);
    text_close(file);
    (void)io_result();
    trim_right(line);
    std::size_t length = 0;
    if (sodium_base642bin(order_key.public_key, sizeof order_key.public_key, line.data(),
                          line.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != sizeof order_key.public_key)
        return "the order key file " + std::string(file_name) + " holds no public key";
    order_key.loaded = true;
    return std::string();
}

void forget_order_key() {
    order_key = OrderKey{};
}

bool order_sealing_on() {
    return order_key.loaded;
}

std::string seal_order_record(std::string_view record) {
    std::string sealed(crypto_box_SEALBYTES + record.size(), '\0');
    crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()),
                    reinterpret_cast<const unsigned char*>(record.data()), record.size(),
                    order_key.public_key);
    std::string line = "SEALED ";
    std::size_t encoded = sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(encoded, '\0');
    sodium_bin2base64(text.data(), encoded, reinterpret_cast<const unsigned char*>(sealed.data()),
                      sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(encoded - 1);  // the encoder's closing zero
    return line + text;
}
