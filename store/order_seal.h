// Card orders sealed for the sysop. With a public key named in the store's configuration
// (the line "SEAL=file" after the last department), each card order record is sealed with
// libsodium's sealed box before it is appended, as one line: "SEALED " and the sealed
// bytes in base64. Only the holder of the secret key can read it back, with
// quorval-orders, which prints the records in ccorder.dat's usual layout. Without a key
// the records are written in the clear, as always.
#pragma once

#include <string>
#include <string_view>

#include "doorkit/util/str.h"

// The configuration line's marker.
constexpr std::string_view kSealLinePrefix = "SEAL=";

// Reads the public key file (a DOS name; one line of base64). Empty text on success,
// else why the key cannot be used.
std::string load_order_key(std::string_view file_name);
void forget_order_key();
bool order_sealing_on();
// The sealed line for a whole record (its CR LF line ends included), without a line end.
std::string seal_order_record(std::string_view record);
