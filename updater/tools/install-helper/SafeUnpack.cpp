/*
 * Unpacks an archive in two passes through libarchive. The first pass opens it and runs every
 * entry through entryProblem, stopping at the first refusal or read error. The second pass reopens
 * it, judges each entry again, prefixes its path with the target folder and streams its data
 * blocks to a disk writer. components splits slash-separated paths, and both entryProblem and
 * linkStaysInside walk paths through it. The Reader and Writer aliases free their libarchive
 * handles on every return path, early error returns included.
 */
#include "SafeUnpack.h"

#include <memory>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace tallowick::installhelper {

namespace {

// Deleters that let unique_ptr release each handle with the matching libarchive free call, read or
// write.
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;

// Block size handed to archive_read_open_filename: 64 × 1024 = 65536 bytes per read.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// Returns null with error set when the file cannot be opened. Every format and filter libarchive
// supports is enabled first, so the caller does not have to know the archive's kind.
Reader openArchive(const std::string& path, std::string& error) {
    Reader reader(archive_read_new());
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), kBlockSize) != ARCHIVE_OK) {
        error = std::string("cannot read the archive: ") + archive_error_string(reader.get());
        return nullptr;
    }
    return reader;
}

// Splits on '/' and drops empty and "." parts, so "a//./b/" gives {"a", "b"}. ".." is kept for the
// callers to judge. The views point into the caller's string, which must outlive the result.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Why an entry may not be unpacked; empty when it may.
std::string entryProblem(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    // A null pathname is treated as empty and so refused as an entry without a name.
    const std::string path = name ? name : "";
    if (path.empty())
        return "an entry without a name";
    if (path.front() == '/')
        return "an absolute path: " + path;
    // Any ".." component refuses the entry, even one such as "a/../b" that would stay inside.
    for (std::string_view part : components(path))
        if (part == "..")
            return "a path that leads out: " + path;
    // Hard links are refused before the file type is looked at.
    if (archive_entry_hardlink(entry))
        return "a hard link: " + path;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return {};
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // A missing target refuses the link, as does one that linkStaysInside rejects.
        if (!target || !linkStaysInside(path, target))
            return "a link that leads outside: " + path + " -> " + (target ? target : "");
        return {};
    }
    // Device nodes, fifos, sockets and any other type end here.
    default:
        return "an entry that is neither a file, a folder nor a link: " + path;
    }
}

} // namespace

// Resolves the target against the link's folder on a stack of components. Each plain part is
// pushed, each ".." pops, and popping an empty stack means the path climbed above the top. For
// entry "a/b/link", target "../c" turns {a, b} into {a, c} and passes, while "../../../x" empties
// the stack and fails.
bool linkStaysInside(const std::string& entry, const std::string& target) {
    // Empty or absolute targets are refused without walking.
    if (target.empty() || target.front() == '/')
        return false;
    // The link's own folder, then its target, component by component: never above the top.
    std::vector<std::string_view> at = components(entry);
    // Drops the link's own name, leaving the folder it sits in.
    if (!at.empty())
        at.pop_back();
    for (std::string_view part : components(target)) {
        if (part != "..") {
            at.push_back(part);
            continue;
        }
        if (at.empty())
            return false;
        at.pop_back();
    }
    return true;
}

bool unpackInto(const std::string& archivePath, const std::string& folder, std::string& error) {
    // First every entry is judged; nothing is written unless all of them may be.
    {
        // The first-pass reader lives in its own block, so its handle is freed before the second
        // opening.
        Reader reader = openArchive(archivePath, error);
        if (!reader)
            return false;
        archive_entry* entry = nullptr;
        int r = ARCHIVE_OK;
        while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            if (std::string problem = entryProblem(entry); !problem.empty()) {
                error = "the archive holds " + problem;
                return false;
            }
        }
        // Any end other than end of archive fails, a warning from libarchive included.
        if (r != ARCHIVE_EOF) {
            error = std::string("cannot read the archive: ") + archive_error_string(reader.get());
            return false;
        }
    }

    Reader reader = openArchive(archivePath, error);
    if (!reader)
        return false;
    // Each entry is written under the folder's absolute path; libarchive also refuses to write
    // through a link or with a ".." (entries were judged relative to the folder above).
    Writer writer(archive_write_disk_new());
    // ARCHIVE_EXTRACT_TIME also restores the stored modification times.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // Judged again: the file could have been another one the first time.
        if (std::string problem = entryProblem(entry); !problem.empty()) {
            error = "the archive holds " + problem;
            return false;
        }
        // The entry's path is made to lie under the folder: "bin/tool" with folder "/opt/x"
        // becomes "/opt/x/bin/tool".
        archive_entry_set_pathname(entry, (folder + "/" + archive_entry_pathname(entry)).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            error = std::string("cannot unpack: ") + archive_error_string(writer.get());
            return false;
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int d = ARCHIVE_OK;
        // Each block carries its offset, and the writer places it at that position in the file.
        while ((d = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                error = std::string("cannot unpack: ") + archive_error_string(writer.get());
                return false;
            }
        }
        // For a folder or link the data loop reaches end of entry at once; any other ending code
        // is a read failure.
        if (d != ARCHIVE_EOF) {
            error = std::string("cannot read the archive: ") + archive_error_string(reader.get());
            return false;
        }
        // Each entry is finished before the next header is read.
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            error = std::string("cannot unpack: ") + archive_error_string(writer.get());
            return false;
        }
    }
    if (r != ARCHIVE_EOF) {
        error = std::string("cannot read the archive: ") + archive_error_string(reader.get());
        return false;
    }
    // The writer's close result becomes the return value; error is set only by the failures above.
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

} // namespace tallowick::installhelper
