// The sysop's key pair for sealed orders: making it, reading the secret half, and
// opening a sealed line ("SEALED " and libsodium's sealed box in base64) back into the
// record the door would have written in the clear.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

namespace orders {

constexpr std::string_view kSealedPrefix = "SEALED ";

class SecretKey {
  public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // Reads the secret key file (two lines of base64: public, then secret). False with
    // error set when it cannot be read or holds no key.
    bool load(const std::string& path, std::string& error);
    bool loaded() const { return loaded_; }
    // The record a sealed line's base64 holds; false when the text is not a sealed
    // record or does not open with this key (why says which).
    bool open(std::string_view base64, std::string& record, std::string& why) const;

  private:
    unsigned char pk_[crypto_box_PUBLICKEYBYTES] = {};
    unsigned char sk_[crypto_box_SECRETKEYBYTES] = {};
    bool loaded_ = false;
};

// Makes a key pair: public_path (one line of base64, named by the store's SEAL= line)
// and secret_path (readable by its owner only). Neither name may exist; both are
// checked before either is written, and a failure on either leaves neither behind.
// False with error set.
bool make_key_pair(const std::string& public_path, const std::string& secret_path,
                   std::string& error);

}  // namespace orders
