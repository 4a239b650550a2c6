#include "installer/PackageVerifier.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace tallowick {

namespace {

constexpr std::size_t kDigestHexLength = 64;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kReadChunk = 1024 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

PackageVerdict refused(const char* reason) {
    return {false, reason};
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lowerHex(char c) {
    return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The key as an administrator may have written it into the property list: each line may be
// indented or carry trailing blanks, which the PEM reader does not take.
std::string normalisedPem(std::string_view text) {
    std::string out;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    for (std::size_t pos = 0; pos <= text.size();) {
        const std::size_t eol = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, eol - pos);
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (!line.empty()) {
            out.append(line);
            out.push_back('\n');
        }
        pos = eol + 1;
    }
    return out;
}

// An Ed25519 public key from PEM text, or none.
Pkey readSigningKey(const std::string& pemText) {
    const std::string pem = normalisedPem(pemText);
    if (pem.empty() || pem.size() > 64 * 1024)
        return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // The error queue is per thread; leave nothing behind for an unrelated later call.
    ERR_clear_error();
    if (!key || !EVP_PKEY_is_a(key.get(), "ED25519"))
        return nullptr;
    return key;
}

// The 64 signature bytes of exactly 88 base64 characters, the last two "=", or none.
std::optional<std::array<unsigned char, kSignatureBytes>> decodeSignature(std::string_view text) {
    constexpr std::size_t kTextLength = (kSignatureBytes + 2) / 3 * 4;
    if (text.size() != kTextLength || text.substr(kTextLength - 2) != "==")
        return std::nullopt;
    const bool alphabet = std::all_of(text.begin(), text.end() - 2, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
    if (!alphabet)
        return std::nullopt;
    // EVP_DecodeBlock writes whole groups of three bytes, the padding as zeros.
    std::array<unsigned char, kTextLength / 4 * 3> decoded{};
    if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != static_cast<int>(decoded.size()))
        return std::nullopt;
    std::array<unsigned char, kSignatureBytes> signature{};
    std::copy_n(decoded.begin(), kSignatureBytes, signature.begin());
    return signature;
}

bool isWellFormedDigest(std::string_view text) {
    return text.size() == kDigestHexLength && std::all_of(text.begin(), text.end(), isHexDigit);
}

struct ArchiveRead {
    bool ok = false;
    std::string sha256Hex;            // lower case
    std::vector<unsigned char> bytes; // only when asked to keep them
};

// Reads the archive in chunks through SHA-256; keeps the whole content when `keep` (Ed25519
// signs the message itself, not a digest of it). The bytes are copied into memory rather
// than mapped: a file shortened while it is read then gives a short read, not a fault.
ArchiveRead readArchive(const std::string& hostPath, bool keep) {
    ArchiveRead r;
    // Only a plain file is read: opening a named pipe left in its place would wait forever.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(hostPath, ec))
        return r;
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(hostPath.c_str(), "rb"));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!file || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return r;
    if (keep) {
        const auto size = std::filesystem::file_size(hostPath, ec);
        if (!ec)
            r.bytes.reserve(static_cast<std::size_t>(size));
    }
    std::vector<unsigned char> chunk(kReadChunk);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (n > 0) {
            if (EVP_DigestUpdate(ctx.get(), chunk.data(), n) != 1)
                return r;
            if (keep)
                r.bytes.insert(r.bytes.end(), chunk.begin(),
                               chunk.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (n < chunk.size())
            break;
    }
    if (std::ferror(file.get()))
        return r;
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &mdLength) != 1)
        return r;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < mdLength; ++i) {
        r.sha256Hex.push_back(kHex[md[i] >> 4]);
        r.sha256Hex.push_back(kHex[md[i] & 0x0f]);
    }
    r.ok = true;
    return r;
}

bool digestMatches(std::string_view given, const std::string& computedLower) {
    return given.size() == computedLower.size() &&
           std::equal(given.begin(), given.end(), computedLower.begin(),
                      [](char a, char b) { return lowerHex(a) == b; });
}

bool signatureVerifies(EVP_PKEY* key, const std::array<unsigned char, kSignatureBytes>& signature,
                       const std::vector<unsigned char>& message) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
        ERR_clear_error();
        return false;
    }
    static const unsigned char kEmpty = 0;
    const unsigned char* data = message.empty() ? &kEmpty : message.data();
    const bool ok =
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, message.size()) == 1;
    ERR_clear_error();
    return ok;
}

std::optional<std::string> textOf(const plist::Value* value) {
    if (!value)
        return std::nullopt;
    const std::string* s = value->asString();
    return s ? *s : std::string();
}

} // namespace

PackageVerdict verifyPackage(const PackageAttributes& attributes,
                             const std::optional<std::string>& signingKeyPem,
                             const std::string& archiveHostPath) {
    const bool keyConfigured = signingKeyPem.has_value();
    // Nothing asked for: the archive is not even read.
    if (!keyConfigured && !attributes.sha256)
        return {true, {}};

    Pkey key;
    std::optional<std::array<unsigned char, kSignatureBytes>> signature;
    if (keyConfigured) {
        key = readSigningKey(*signingKeyPem);
        if (!key)
            return refused("unusable signing key");
        if (!attributes.signature)
            return refused("no signature");
        signature = decodeSignature(*attributes.signature);
        if (!signature)
            return refused("malformed signature");
    }
    if (attributes.sha256 && !isWellFormedDigest(*attributes.sha256))
        return refused("malformed digest");

    const ArchiveRead archive = readArchive(archiveHostPath, keyConfigured);
    if (!archive.ok)
        return refused("unreadable archive");
    if (attributes.sha256 && !digestMatches(*attributes.sha256, archive.sha256Hex))
        return refused("digest mismatch");
    if (keyConfigured && !signatureVerifies(key.get(), *signature, archive.bytes))
        return refused("signature does not verify");
    return {true, {}};
}

PackageAttributes packageAttributes(const plist::Array& packageList, std::string_view filename) {
    for (const plist::Value& entry : packageList) {
        const plist::Dictionary* d = entry.asDictionary();
        if (!d)
            continue;
        const plist::Value* name = d->find("Filename");
        if (!name || !name->asString() || *name->asString() != filename)
            continue;
        return {textOf(d->find(kDigestAttribute)), textOf(d->find(kSignatureAttribute))};
    }
    return {};
}

std::optional<std::string> packageSigningKey(const std::optional<plist::Dictionary>& config) {
    if (!config)
        return std::nullopt;
    return textOf(config->find(kSigningKeyEntry));
}

} // namespace tallowick
