#pragma once
// The firmware image inside an unpacked firmware package: "<package folder>/Firmware.img",
// a text header, an empty line, then the image's bytes:
//
//   FIRMWARE-IMAGE 1
//   model=QV210
//   version=21.110.03.00.00
//   platform=0
//   size=4096
//   <empty line>
//   <size bytes>
//
// Model and version are 1 to 63 characters of letters, digits, '.', '_' and '-'; the file
// ends right after the data.

#include <optional>
#include <string>

namespace tallowick::peers {

constexpr const char* kFirmwareImageName = "Firmware.img";

struct FirmwareImage {
    std::string model;
    std::string version;
    int platform = -1;
    std::string data;
};

// A text fit for a model or a version: it goes into the modem's command lines.
bool isFirmwareName(const std::string& text);

std::string formatFirmwareImage(const FirmwareImage& image);
// Nothing, with the reason in `problem`, when the file is missing, malformed or truncated.
std::optional<FirmwareImage> readFirmwareImage(const std::string& path, std::string& problem);

} // namespace tallowick::peers
