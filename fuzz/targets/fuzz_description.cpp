// Package descriptions: the reader of Description.xml, strict and tolerant parse, on any bytes.
// The description is held in memory and the log's lines are dropped, so that an input costs the
// parse alone and leaves nothing behind.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CaptureLogSink.h"
#include "MemoryFileSystem.h"
#include "StaticServices.h"
#include "catalogue/XMLParse.h"
#include "platform/Log.h"

namespace {

constexpr const char* kPath = "/Description.xml";

struct Rig {
    tallowick::test::MemoryFileSystem fs;
    tallowick::platform::Log log{std::make_shared<tallowick::test::DiscardLogSink>()};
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
