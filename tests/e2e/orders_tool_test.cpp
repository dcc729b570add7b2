// quorval-orders, the sysop's tool for sealed card orders, as a sysop runs it: a key pair
// made (the secret file private to its owner, neither file ever replaced), a ccorder.dat
// holding a record from before the key and a sealed one printed in the usual layout,
// and a wrong key refused with exit 1.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kTool = TOOLS_DIR "/quorval-orders";

std::vector<unsigned char> from_base64(const std::string& text) {
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// The line the door appends for a record sealed with the public key in pub_text.
std::string sealed_line(const std::string& pub_text, const std::string& record) {
    std::vector<unsigned char> pk = from_base64(pub_text);
    std::vector<unsigned char> sealed(record.size() + crypto_box_SEALBYTES);
    crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(record.data()),
                    record.size(), pk.data());
    std::string b64(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    return "SEALED " + b64 + "\r\n";
}

TEST(OrdersTool, KeyPairThenSealedRecordsOpenIntoTheUsualLayout) {
    ASSERT_GE(sodium_init(), 0);
    qtest::TempDir dir;
    ASSERT_EQ(qtest::run_program({kTool, "keygen", "ORDERS.PUB", "orders.key"}, dir.path()), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("orders.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string out;
    EXPECT_NE(qtest::run_program({kTool, "keygen", "ORDERS.PUB", "orders.key"}, dir.path(), &out),
              0)
        << "an existing key pair must never be replaced";

    const std::string before = "Old Buyer\r\nPlain record\r\n" + std::string(55, '_') + "\r\n";
    const std::string record =
        "Ann Caller\r\n4111-2222-3333-4444\r\n" + std::string(55, '_') + "\r\n";
    dir.write("ccorder.dat", before + sealed_line(dir.read("ORDERS.PUB"), record) + "\x1A");
    ASSERT_EQ(qtest::run_program({kTool, "open", "orders.key", "ccorder.dat"}, dir.path(), &out), 0)
        << out;
    EXPECT_EQ(out, before + record + "\x1A");

    // Another sysop's key opens nothing.
    ASSERT_EQ(qtest::run_program({kTool, "keygen", "OTHER.PUB", "other.key"}, dir.path()), 0);
    EXPECT_EQ(qtest::run_program({kTool, "open", "other.key", "ccorder.dat"}, dir.path(), &out), 1);
    EXPECT_NE(out.find("line 4: cannot be opened with this key"), std::string::npos) << out;
    EXPECT_EQ(out.find("4111"), std::string::npos);
}

}  // namespace
