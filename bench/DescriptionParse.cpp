// Reading a package description of 5,000 UpdateFile entries (about 1 MB) into the package
// description dictionary, next to a bare libxml2 parse of the same file with one XPath walk
// over the same elements; and the same description with a fault in its first lines (a bare
// "&"), which the strict parse refuses and the tolerant parse reads, next to the sound one.

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CaptureLogSink.h"
#include "Ratio.h"
#include "StaticServices.h"
#include "TempRoot.h"
#include "catalogue/XMLParse.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Sound.h"
#include "platform/posix/PosixFileSystem.h"

using namespace tallowick;

namespace {

constexpr int kEntries = 5000;
constexpr const char* kPath = "/Description.xml";
constexpr const char* kBrokenPath = "/Broken.xml";

std::string description(const std::string& text = "Faster connection set-up") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateInfo>\n"
                      "  <PackageDescription>\n    <Version>21.3.1</Version>\n"
                      "    <Description>" +
                      text +
                      "</Description>\n"
                      "    <Device>QV230</Device>\n  </PackageDescription>\n  <Packages>\n";
    const std::string digest(64, 'a');
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        xml += "    <UpdateFile Filename=\"Package" + n + ".zip\" Version=\"21.3." + n +
               "\" Size=\"" + std::to_string(1000 + i) + "\" PriorityFlag=\"" +
               std::to_string(i % 2) + "\" SHA256=\"" + digest + "\">Package number " + n +
               " of the update, with its text</UpdateFile>\n";
    }
    xml += "  </Packages>\n  <Server>\n    <Address>mirror.example</Address>\n  </Server>\n"
           "</UpdateInfo>\n";
    return xml;
}

// A temporary root holding the generated description.
struct Root {
    Root() {
        fs->writeFileAtomically(kPath, description());
        fs->writeFileAtomically(kBrokenPath, description("Faster set-up & more"));
    }
    test::TempRoot folder{"bench-description"};
    std::unique_ptr<platform::FileSystem> fs =
        std::make_unique<platform::PosixFileSystem>(folder.path());
};

Root& root() {
    static Root instance;
    return instance;
}

void readDescription(benchmark::State& state, const char* path) {
    platform::Log log{std::make_shared<test::CaptureLogSink>()};
    test::CountingSound sound;
    XMLParse* reader = XMLParse::initWithFilePath(path, *root().fs, log, sound);
    std::size_t entries = 0;
    for (auto _ : state) {
        plist::Dictionary found;
        if (!reader->getUpdateInfo(found))
            state.SkipWithError("the description was not read");
        entries = found.find("UpdateFile")->asArray()->size();
        benchmark::DoNotOptimize(found);
        // The program keeps the dictionary; freeing it is not part of reading.
        state.PauseTiming();
        found.clear();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["bytes"] = static_cast<double>(root().fs->readFile(path)->size());
}

void BM_GetUpdateInfo(benchmark::State& state) {
    readDescription(state, kPath);
}

void BM_GetUpdateInfoBroken(benchmark::State& state) {
    readDescription(state, kBrokenPath);
}

void BM_Libxml2ParseAndWalk(benchmark::State& state) {
    const std::string file = root().fs->resolve(kPath);
    for (auto _ : state) {
        // The file read as ours reads it, then parsed and walked once.
        const std::string bytes = *root().fs->readFile(kPath);
        xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR);
        xmlXPathContext* context = xmlXPathNewContext(doc);
        xmlXPathObject* result =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//UpdateFile"), context);
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            benchmark::DoNotOptimize(result->nodesetval->nodeTab[i]);
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        xmlFreeDoc(doc);
    }
    benchmark::DoNotOptimize(file);
}

} // namespace

BENCHMARK(BM_GetUpdateInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUpdateInfoBroken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2ParseAndWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    xmlInitParser();
    return bench::runWithRatios(argc, argv,
                                {{"description read (5,000 UpdateFile entries)", "BM_GetUpdateInfo",
                                  "BM_Libxml2ParseAndWalk", 1.3, true},
                                 {"broken description read (a fault in its first lines)",
                                  "BM_GetUpdateInfoBroken", "BM_GetUpdateInfo", 1.3, true}});
}
