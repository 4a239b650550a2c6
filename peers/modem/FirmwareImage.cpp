/*
 * Reads and writes the firmware image file: a magic line, key=value header lines, an empty line,
 * then the raw bytes. formatFirmwareImage builds that text from a FirmwareImage. readFirmwareImage
 * parses it back line by line, capping the header's length and refusing repeated keys. It then
 * checks model and version with isFirmwareName and platform and size with number, and takes the
 * rest of the stream as data. On any failure it leaves a reason in `problem` and returns nothing.
 */
#include "FirmwareImage.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <map>

namespace tallowick::peers {

namespace {

constexpr const char* kMagic = "FIRMWARE-IMAGE 1";
// Counts every header line with its newline, from the magic line through the closing empty one.
constexpr std::size_t kMaxHeader = 4096;
constexpr long long kMaxData = 64LL * 1024 * 1024;

std::optional<long long> number(const std::string& text) {
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be the number: "12" gives 12, but "12a", " 12", "" or an overflowing
    // value give nothing; "-5" parses, so callers check the range.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return n;
}

} // namespace

bool isFirmwareName(const std::string& text) {
    if (text.empty() || text.size() > 63)
        return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

std::string formatFirmwareImage(const FirmwareImage& image) {
    // The size line is taken from data itself, so it always matches the bytes that follow.
    return std::string(kMagic) + "\nmodel=" + image.model + "\nversion=" + image.version +
           "\nplatform=" + std::to_string(image.platform) +
           "\nsize=" + std::to_string(image.data.size()) + "\n\n" + image.data;
}

std::optional<FirmwareImage> readFirmwareImage(const std::string& path, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "no firmware image at " + path;
        return std::nullopt;
    }
    std::map<std::string, std::string> fields;
    std::string line;
    std::size_t headerBytes = 0;
    bool first = true;
    for (;;) {
        if (!std::getline(in, line)) {
            problem = "the image header does not end";
            return std::nullopt;
        }
        // The +1 stands for the newline getline dropped, so the 16-character magic line counts 17.
        headerBytes += line.size() + 1;
        if (headerBytes > kMaxHeader) {
            problem = "the image header is too long";
            return std::nullopt;
        }
        if (first) {
            if (line != kMagic) {
                problem = "not a firmware image";
                return std::nullopt;
            }
            first = false;
            continue;
        }
        if (line.empty())
            break;
        const auto eq = line.find('=');
        // A key seen twice, as in two "model=" lines, is refused; unknown keys are kept but never
        // read.
        if (eq == std::string::npos ||
            !fields.emplace(line.substr(0, eq), line.substr(eq + 1)).second) {
            problem = "malformed image header line \"" + line + "\"";
            return std::nullopt;
        }
    }
    FirmwareImage image;
    // operator[] gives an empty text for a missing key, which then fails isFirmwareName or number.
    image.model = fields["model"];
    image.version = fields["version"];
    const auto platform = number(fields["platform"]);
    const auto size = number(fields["size"]);
    if (!isFirmwareName(image.model) || !isFirmwareName(image.version) || !platform ||
        *platform < 0 || *platform > 255 || !size || *size < 0 || *size > kMaxData) {
        problem = "the image header lacks a valid model, version, platform or size";
        return std::nullopt;
    }
    image.platform = static_cast<int>(*platform);
    // Takes everything left in the stream, so trailing bytes beyond size are caught by the check
    // below rather than ignored.
    image.data.assign(std::istreambuf_iterator<char>(in), {});
    if (image.data.size() != static_cast<std::size_t>(*size)) {
        problem = "the image holds " + std::to_string(image.data.size()) + " bytes, not " +
                  std::to_string(*size);
        return std::nullopt;
    }
    return image;
}

} // namespace tallowick::peers
