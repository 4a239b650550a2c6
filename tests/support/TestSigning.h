#pragma once
// Package attributes for tests: Ed25519 key pairs made on the spot, and the "SHA256" and
// "Signature" texts a vendor would publish for some bytes.

#include <memory>
#include <string>
#include <string_view>

namespace tallowick::test {

class SigningKey {
public:
    SigningKey(); // a fresh Ed25519 key pair
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string publicPem() const;
    // Base64 of the Ed25519 signature of `bytes`.
    std::string sign(std::string_view bytes) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

// Lower-case hex SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

// A public key of another kind (RSA) in PEM text, for a key that cannot check Ed25519.
std::string rsaPublicPem();

} // namespace tallowick::test
