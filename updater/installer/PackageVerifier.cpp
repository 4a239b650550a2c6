#include "installer/PackageVerifier.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace tallowick {

namespace {

constexpr std::size_t kDigestHexLength = 64;
constexpr std::size_t kSignatureBytes = 64;
// The digest is fed one slice of the mapping at a time, so that a read cut short stops soon.
constexpr std::size_t kDigestSlice = std::size_t{64} * 1024 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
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

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The key as an administrator may have written it into the property list: each line may be
// indented or carry trailing blanks, which the PEM reader does not take.
std::string normalisedPem(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos <= text.size();) {
        const std::size_t eol = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, eol - pos);
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back()))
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
    if (pem.empty() || pem.size() > std::size_t{64} * 1024)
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

// The archive's length in bytes: decimal digits, blanks around them allowed; none when the
// text is anything else or does not fit.
std::optional<std::uint64_t> parseSize(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// ---- reading a mapped archive ------------------------------------------------------------
//
// An archive that is shortened while its mapping is read faults (SIGBUS) at the pages past its
// new end. That must refuse the archive, not end the program: while a thread reads a mapping,
// a fault inside that mapping is answered by putting zero pages over the rest of it and noting
// the fault, so the read goes on and the archive is refused afterwards. Any other fault goes
// on to the handler that was there before, or takes its default course.

struct ReadGuard {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};
// Constant-initialised, so the handler touches no lazily made thread storage.
thread_local ReadGuard tReadGuard;
struct sigaction gPreviousBusAction {};
std::uintptr_t gPageSize = 4096;

void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t begin = tReadGuard.begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = tReadGuard.end.load(std::memory_order_relaxed);
    // Only a fault the kernel raised (not a signal someone sent) inside the guarded mapping.
    if (info->si_code > 0 && begin != 0 && address >= begin && address < end) {
        const std::uintptr_t page = address & ~(gPageSize - 1);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the faulting page, from the signal's address
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            tReadGuard.faulted.store(true, std::memory_order_relaxed);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    const struct sigaction& previous = gPreviousBusAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The earlier disposition comes back: the fault happens again on return and takes its
    // course, as it would have without this handler.
    ::sigaction(SIGBUS, &previous, nullptr);
}

void installBusErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0)
            gPageSize = static_cast<std::uintptr_t>(page);
        ::sigaction(SIGBUS, nullptr, &gPreviousBusAction);
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
    });
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The archive's bytes, mapped read-only; an empty archive has no mapping and an empty span.
class MappedArchive {
public:
    MappedArchive() = default;
    ~MappedArchive() {
        if (m_mapping)
            ::munmap(m_mapping, m_mappedLength);
    }
    MappedArchive(const MappedArchive&) = delete;
    MappedArchive& operator=(const MappedArchive&) = delete;

    // False when the archive cannot be mapped.
    bool map(int fd, std::uint64_t length) {
        if (length == 0)
            return true;
        if (length > SIZE_MAX - gPageSize)
            return false;
        const auto size = static_cast<std::size_t>(length);
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED)
            return false;
        ::madvise(mapping, size, MADV_SEQUENTIAL);
        m_mapping = mapping;
        m_length = size;
        m_mappedLength = (size + gPageSize - 1) & ~(gPageSize - 1);
        return true;
    }
    const unsigned char* data() const {
        static const unsigned char kEmpty = 0;
        return m_mapping ? static_cast<const unsigned char*>(m_mapping) : &kEmpty;
    }
    std::size_t size() const { return m_length; }
    std::size_t mappedLength() const { return m_mappedLength; }

private:
    void* m_mapping = nullptr;
    std::size_t m_length = 0;
    std::size_t m_mappedLength = 0;
};

// While it lives, a fault in the mapping on this thread is answered by the guard.
class GuardedRead {
public:
    explicit GuardedRead(const MappedArchive& archive) {
        tReadGuard.faulted.store(false, std::memory_order_relaxed);
        if (archive.mappedLength() == 0)
            return;
        const auto begin = reinterpret_cast<std::uintptr_t>(archive.data());
        tReadGuard.end.store(begin + archive.mappedLength(), std::memory_order_relaxed);
        tReadGuard.begin.store(begin, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~GuardedRead() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        tReadGuard.begin.store(0, std::memory_order_relaxed);
        tReadGuard.end.store(0, std::memory_order_relaxed);
    }
    GuardedRead(const GuardedRead&) = delete;
    GuardedRead& operator=(const GuardedRead&) = delete;
    // The archive was shortened while it was read: what was read past its end was zeros.
    bool cutShort() const { return tReadGuard.faulted.load(std::memory_order_relaxed); }
};

// Lower-case hex SHA-256 of the archive, or none when the digest cannot be taken; stops early
// when the read is cut short.
std::optional<std::string> sha256Hex(const MappedArchive& archive, const GuardedRead& read) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    for (std::size_t done = 0; done < archive.size() && !read.cutShort();) {
        const std::size_t n = std::min(kDigestSlice, archive.size() - done);
        if (EVP_DigestUpdate(ctx.get(), archive.data() + done, n) != 1)
            return std::nullopt;
        done += n;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &mdLength) != 1)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < mdLength; ++i) {
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 0x0f]);
    }
    return hex;
}

bool digestMatches(std::string_view given, const std::string& computedLower) {
    return given.size() == computedLower.size() &&
           std::equal(given.begin(), given.end(), computedLower.begin(),
                      [](char a, char b) { return lowerHex(a) == b; });
}

// Ed25519 takes the whole message in one call: it is given the mapping itself.
bool signatureVerifies(EVP_PKEY* key, const std::array<unsigned char, kSignatureBytes>& signature,
                       const MappedArchive& archive) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
        ERR_clear_error();
        return false;
    }
    const bool ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), archive.data(),
                                     archive.size()) == 1;
    ERR_clear_error();
    return ok;
}

PackageVerdict check(const PackageAttributes& attributes, const SigningConfig& signing,
                     const std::string& archiveHostPath) {
    // Whether the configuration names a key is unknown: nothing can be trusted.
    if (signing.unreadable)
        return refused("unreadable configuration");
    const bool keyConfigured = signing.keyPem.has_value();
    // Nothing asked for: the archive is not even looked at.
    if (!keyConfigured && !attributes.sha256 && !attributes.size)
        return {true, {}};

    Pkey key;
    std::optional<std::array<unsigned char, kSignatureBytes>> signature;
    if (keyConfigured) {
        key = readSigningKey(*signing.keyPem);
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
    std::optional<std::uint64_t> describedSize;
    if (attributes.size) {
        describedSize = parseSize(*attributes.size);
        if (!describedSize)
            return refused("malformed size");
    }

    // Only a plain file is taken; opening without blocking keeps a named pipe left in its
    // place from stopping the check.
    const FileDescriptor file(
        ::open(archiveHostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A size alone guards the reading; with no archive there is nothing to read, and nothing
    // that the unpacking could take.
    if (file.get() < 0 && errno == ENOENT && !keyConfigured && !attributes.sha256)
        return {true, {}};
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return refused("unreadable archive");
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // Before a byte is read: an archive of another size is not the one described.
    if (describedSize && *describedSize != length)
        return refused("size mismatch");
    if (!keyConfigured && !attributes.sha256)
        return {true, {}};

    installBusErrorHandler();
    MappedArchive archive;
    if (!archive.map(file.get(), length))
        return refused("unreadable archive");
    const GuardedRead read(archive);
    if (attributes.sha256) {
        const std::optional<std::string> digest = sha256Hex(archive, read);
        if (read.cutShort())
            return refused("archive changed while read");
        if (!digest)
            return refused("unreadable archive");
        if (!digestMatches(*attributes.sha256, *digest))
            return refused("digest mismatch");
    }
    if (keyConfigured) {
        const bool verifies = signatureVerifies(key.get(), *signature, archive);
        if (read.cutShort())
            return refused("archive changed while read");
        if (!verifies)
            return refused("signature does not verify");
    }
    return {true, {}};
}

std::optional<std::string> textOf(const plist::Value* value) {
    if (!value)
        return std::nullopt;
    const std::string* s = value->asString();
    return s ? *s : std::string();
}

} // namespace

PackageVerdict verifyPackage(const PackageAttributes& attributes, const SigningConfig& signing,
                             const std::string& archiveHostPath) noexcept {
    // Whatever fails inside the check refuses the archive. "check failed" fits the string's
    // own storage, so the last answer allocates nothing.
    try {
        return check(attributes, signing, archiveHostPath);
    } catch (const std::exception& e) {
        try {
            return {false, std::string("check failed: ") + e.what()};
        } catch (...) {
        }
    } catch (...) {
    }
    return {false, "check failed"};
}

PackageVerdict verifyPackage(const PackageAttributes& attributes,
                             const std::optional<std::string>& signingKeyPem,
                             const std::string& archiveHostPath) noexcept {
    try {
        return verifyPackage(attributes, SigningConfig{signingKeyPem}, archiveHostPath);
    } catch (...) {
        return {false, "check failed"};
    }
}

PackageAttributes packageAttributes(const plist::Array& packageList, std::string_view filename) {
    for (const plist::Value& entry : packageList) {
        const plist::Dictionary* d = entry.asDictionary();
        if (!d)
            continue;
        const plist::Value* name = d->find("Filename");
        if (!name || !name->asString() || *name->asString() != filename)
            continue;
        return {textOf(d->find(kDigestAttribute)), textOf(d->find(kSignatureAttribute)),
                textOf(d->find(kSizeAttribute))};
    }
    return {};
}

std::optional<std::string> packageSigningKey(const std::optional<plist::Dictionary>& config) {
    if (!config)
        return std::nullopt;
    return textOf(config->find(kSigningKeyEntry));
}

} // namespace tallowick
