/*
 * Holds what every source shares: joining a base and a path, the default copyTo that streams
 * through PieceWriter, and the choice of source from a location string.
 */
#include "ServerSource.h"

#include "CurlSource.h"
#include "FolderSource.h"
#include "PieceWriter.h"

namespace tallowick::agent {

std::string joined(std::string base, const std::string& relative) {
    // Trailing slashes of the base are dropped, so "srv//" and "a.xml" give "srv/a.xml".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + relative;
}

Outcome ServerSource::copyTo(const std::string& relative, std::uint64_t offset,
                             std::size_t pieceBytes, int toFd, const Advance& advance,
                             std::string& error, const Cancelled& cancelled) {
    // The stream is asked for pieces of pieceBytes, but PieceWriter regroups whatever sizes it
    // actually delivers.
    return writePieces(toFd, pieceBytes, advance, error, [&](const Sink& sink) {
        return stream(relative, offset, pieceBytes, sink, error, cancelled);
    });
}

std::unique_ptr<ServerSource> makeServerSource(const std::string& location,
                                               const platform::FileSystem& fs, std::string& error) {
    if (location.empty()) {
        error = "the settings name no server location ([Server] Location=)";
        return nullptr;
    }
    const std::size_t scheme = location.find("://");
    if (scheme == std::string::npos)
        return makeFolderSource(location, fs);
    const std::string kind = location.substr(0, scheme);
    if (kind == "file" || kind == "http" || kind == "https")
        return makeCurlSource(location);
    error = "the server location \"" + location +
            "\" is neither a folder nor a file, http or https address";
    return nullptr;
}

} // namespace tallowick::agent
