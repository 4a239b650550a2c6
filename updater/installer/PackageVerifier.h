#pragma once
// Decides whether a downloaded package archive may be unpacked: the package entry may carry
// "Size" (the archive's length in bytes), "SHA256" (hex digest of the archive) and "Signature"
// (base64 Ed25519 signature of the archive's bytes), and the configuration may carry
// "PackageSigningKey" (an Ed25519 public key in PEM text). A size that is present must match
// before anything is read; with a key, a valid signature made with it is required and a digest
// that is present must match too; without a key, a digest that is present must match; with
// none of them, the archive is accepted as it is.
//
// The check fails closed: a configuration that is there but cannot be read, an attribute that
// is there but malformed, an archive that cannot be opened, mapped or read whole, and any
// failure inside the check itself refuse the archive. The archive is mapped read-only, never
// copied into memory, so its size does not matter.
//
// The functions keep no state and touch no window: they may run on any thread, several at once.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Plist.h"

namespace tallowick {

inline constexpr const char* kSizeAttribute = "Size";
inline constexpr const char* kDigestAttribute = "SHA256";
inline constexpr const char* kSignatureAttribute = "Signature";
inline constexpr const char* kSigningKeyEntry = "PackageSigningKey";

// What a package entry says about its archive; none where the entry has no such attribute.
// An attribute that is there but is not a string counts as present with an empty text (and so
// is refused as malformed): a damaged entry must not read as an entry without the attribute.
struct PackageAttributes {
    std::optional<std::string> sha256;
    std::optional<std::string> signature;
    std::optional<std::string> size = std::nullopt; // decimal, blanks around it allowed
};

// What the configuration says about signing: the key's PEM text, or none. `unreadable`: a
// configuration is there but could not be read, so whether it names a key is unknown and
// every archive is refused.
struct SigningConfig {
    std::optional<std::string> keyPem;
    bool unreadable = false;
};

struct PackageVerdict {
    bool accepted = false;
    // Why the archive was refused, short enough for one log line; empty when accepted.
    std::string reason;
};

// Maps the archive at `archiveHostPath` (a path of the host, not a system path under the root)
// and decides. A configured key that is not an Ed25519 public key in PEM text refuses every
// archive: a broken key must not turn the check off. Reasons: "unreadable configuration",
// "unusable signing key", "no signature", "malformed signature", "malformed digest",
// "malformed size", "unreadable archive", "size mismatch", "archive changed while read",
// "digest mismatch", "signature does not verify", "check failed: ...". Never throws.
PackageVerdict verifyPackage(const PackageAttributes& attributes, const SigningConfig& signing,
                             const std::string& archiveHostPath) noexcept;
// The same with a key (or none) from a configuration that could be read.
PackageVerdict verifyPackage(const PackageAttributes& attributes,
                             const std::optional<std::string>& signingKeyPem,
                             const std::string& archiveHostPath) noexcept;

// The attributes of the first entry of a package list (dictionaries with "Filename", as the
// package list and the description's "UpdateFile" array hold them) whose "Filename" is
// `filename`; no attributes when no entry names it.
PackageAttributes packageAttributes(const plist::Array& packageList, std::string_view filename);

// The configured signing key: none without a configuration or without the entry; an entry
// that is not a string gives an empty text (an unusable key, see verifyPackage).
std::optional<std::string> packageSigningKey(const std::optional<plist::Dictionary>& config);

} // namespace tallowick
