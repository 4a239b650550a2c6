/*
 * Wraps OpenSSL EVP calls to make Ed25519 keys, sign bytes, hash them with SHA-256 and export
 * public keys as PEM. SigningKey owns its EVP_PKEY through the hidden Key struct and frees it in
 * its destructor; publicPem and sign both go through that key. Failures in OpenSSL come out as
 * std::runtime_error.
 */
#include "TestSigning.h"

#include <stdexcept>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace tallowick::test {

namespace {

std::string publicPemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PUBKEY(bio, key) != 1)
        throw std::runtime_error("cannot write a public key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string base64(const unsigned char* data, std::size_t size) {
    // EVP_EncodeBlock writes 4 characters per 3-byte group plus a terminating NUL; for a 64-byte
    // signature that is 4*22+1 = 89, then resized to the returned 88.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace

struct SigningKey::Key {
    EVP_PKEY* pkey = nullptr;
};

SigningKey::SigningKey() : m_key(std::make_unique<Key>()) {
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!m_key->pkey)
        throw std::runtime_error("cannot make an Ed25519 key");
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(m_key->pkey);
}

std::string SigningKey::publicPem() const {
    return publicPemOf(m_key->pkey);
}

std::string SigningKey::sign(std::string_view bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 takes no separate digest, so the digest argument is null and signing must be the
    // one-shot EVP_DigestSign call.
    const bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
        EVP_DigestSign(ctx, signature, &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cannot sign");
    return base64(signature, length);
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot hash");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte gives two lower-case digits, high nibble first: 0xa3 becomes "a3".
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 0x0f]);
    }
    return out;
}

std::string rsaPublicPem() {
    // A 1024-bit RSA key is generated only to export its public half, then freed.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024));
    if (!key)
        throw std::runtime_error("cannot make an RSA key");
    std::string pem = publicPemOf(key);
    EVP_PKEY_free(key);
    return pem;
}

} // namespace tallowick::test
