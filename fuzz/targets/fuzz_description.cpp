// Package descriptions: the reader of Description.xml, strict and tolerant parse, on any bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "CaptureLogSink.h"
#include "StaticServices.h"
#include "TempRoot.h"
#include "catalogue/XMLParse.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Sound.h"
#include "platform/posix/PosixFileSystem.h"

namespace {

constexpr const char* kPath = "/Description.xml";

struct Rig {
    tallowick::test::TempRoot root{"fuzz-description"};
    tallowick::platform::PosixFileSystem fs{root.path()};
    tallowick::platform::Log log{std::make_shared<tallowick::test::CaptureLogSink>()};
    tallowick::test::CountingSound sound;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallowick;
    static Rig rig;
    rig.fs.writeFileAtomically(kPath, std::string(reinterpret_cast<const char*>(data), size));
    XMLParse* reader = XMLParse::initWithFilePath(kPath, rig.fs, rig.log, rig.sound);
    plist::Dictionary description;
    reader->getUpdateInfo(description);
    (void)plist::toXml(plist::Value(description));
    return 0;
}
