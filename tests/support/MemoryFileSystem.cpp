/*
 * Keeps an in-memory tree as a sorted map from normalized absolute paths to nodes, each a folder
 * or a file with contents, under one mutex. Every public method normalizes its path first, then
 * locks and works on the map; the Locked helpers assume the lock is already held. The descendants
 * of a folder are the contiguous keys that start with its path plus a slash, so removal, moves and
 * listings walk that range. The root is implied and never stored.
 */
#include "MemoryFileSystem.h"

#include <iterator>

namespace tallowick::test {

namespace {

// True when `path` is `folder` itself or lies under it.
bool isWithin(const std::string& path, const std::string& folder) {
    // The root holds every path. For other folders a bare prefix test would put "/ab" under "/a",
    // so the next character must be the end of the path or a slash.
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// What lies under the folder: the entries from its "folder/" prefix on ("/a-b" sorts between
// "/a" and "/a/x", so the folder's own entry is not where they start).
template <typename Map, typename Visit>
void forEachUnder(Map& nodes, const std::string& folder, Visit visit) {
    // The root already ends in a slash; adding another would give "//", which no key starts with.
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // The visitor returns the next iterator, so it can erase (returning erase's result), step on,
    // or stop by returning end().
    for (auto it = nodes.lower_bound(prefix);
         it != nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = visit(it);
}

} // namespace

// Splits on slashes, drops empty and "." steps, and pops one step on ".."; a ".." at the top is
// ignored. For example, "a//b/./c/../d/" gives "/a/b/d", relative input becomes absolute, and ""
// or ".." give "/".
std::string MemoryFileSystem::normal(std::string_view path) {
    std::vector<std::string_view> steps;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view step = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            if (!steps.empty())
                steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    std::string result;
    for (const auto step : steps)
        result.append("/").append(step);
    return result.empty() ? "/" : result;
}

std::string MemoryFileSystem::parentOf(const std::string& path) {
    // Normal paths always hold a leading slash: "/a" gives "/", and "/a/b" gives "/a".
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool MemoryFileSystem::isFolderLocked(const std::string& path) const {
    if (path == "/")
        return true;
    const auto it = m_nodes.find(path);
    return it != m_nodes.end() && it->second.folder;
}

bool MemoryFileSystem::hasChildrenLocked(const std::string& path) const {
    bool any = false;
    // Stops at the first descendant by returning end().
    forEachUnder(m_nodes, path, [&](auto) {
        any = true;
        return m_nodes.end();
    });
    return any;
}

bool MemoryFileSystem::fileExists(std::string_view path) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    // The root counts as existing although it is not stored.
    return p == "/" || m_nodes.count(p) > 0;
}

bool MemoryFileSystem::isDirectory(std::string_view path) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    return isFolderLocked(p);
}

std::optional<std::string> MemoryFileSystem::readFile(std::string_view path) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(p);
    if (it == m_nodes.end() || it->second.folder)
        return std::nullopt;
    return it->second.contents;
}

bool MemoryFileSystem::writeFileAtomically(std::string_view path, std::string_view contents) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    // The parent must be an existing folder and the target must not be a folder; an existing file
    // is replaced whole.
    if (p == "/" || !isFolderLocked(parentOf(p)) || isFolderLocked(p))
        return false;
    m_nodes[p] = Node{false, std::string(contents)};
    return true;
}

bool MemoryFileSystem::removeItem(std::string_view path) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    if (p == "/" || m_nodes.count(p) == 0)
        return false;
    m_nodes.erase(p);
    // Erases the node, then everything under it; a file has nothing under it.
    forEachUnder(m_nodes, p, [this](auto it) { return m_nodes.erase(it); });
    return true;
}

bool MemoryFileSystem::createDirectories(std::string_view path) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    // Every step from the top down: a file on the way stops it, as it stops mkdir -p.
    for (std::size_t end = p.find('/', 1);; end = p.find('/', end + 1)) {
        const std::string step = p.substr(0, end);
        if (step != "/") {
            const auto it = m_nodes.find(step);
            if (it == m_nodes.end())
                m_nodes[step] = Node{true, {}};
            else if (!it->second.folder)
                return false;
        }
        if (end == std::string::npos)
            return true;
    }
}

bool MemoryFileSystem::moveItem(std::string_view from, std::string_view to) const {
    const std::string source = normal(from);
    const std::string target = normal(to);
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(source);
    // The source must exist and the target's parent must be a folder; the root is never a source
    // (it is not in the map) and never a target.
    if (found == m_nodes.end() || target == "/" || !isFolderLocked(parentOf(target)))
        return false;
    if (source == target)
        return true;
    const bool folder = found->second.folder;
    if (folder && isWithin(target, source))
        return false; // a folder cannot go inside itself
    // What rename() replaces: a file by a file, an empty folder by a folder; nothing else.
    if (const auto existing = m_nodes.find(target); existing != m_nodes.end()) {
        if (existing->second.folder != folder ||
            (existing->second.folder && hasChildrenLocked(target)))
            return false;
        m_nodes.erase(existing);
    }
    // Each key under the source gets the target in place of the source prefix: moving "/a" to "/b"
    // turns "/a/x" into "/b/x". The node is moved out of `found` before `found` is erased.
    std::map<std::string, Node> moved;
    moved.emplace(target, std::move(found->second));
    m_nodes.erase(found);
    forEachUnder(m_nodes, source, [&](auto it) {
        moved.emplace(target + it->first.substr(source.size()), std::move(it->second));
        return m_nodes.erase(it);
    });
    m_nodes.insert(std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    return true;
}

std::vector<std::string> MemoryFileSystem::contentsOfDirectory(std::string_view path) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    if (!isFolderLocked(p))
        return names;
    // The number of characters to drop from each key to get the name: 1 for the root, else the
    // folder path plus its slash. Under "/a", the key "/a/x" gives "x", while "/a/x/y" still holds
    // a slash past that point and is left out as deeper.
    const std::size_t skip = p == "/" ? 1 : p.size() + 1;
    forEachUnder(m_nodes, p, [&](auto it) {
        if (it->first.find('/', skip) == std::string::npos)
            names.push_back(it->first.substr(skip));
        return std::next(it);
    });
    return names;
}

std::optional<std::uint64_t> MemoryFileSystem::fileSize(std::string_view path) const {
    const std::string p = normal(path);
    std::lock_guard lock(m_mutex);
    // Folders, the root included, report size 0.
    if (p == "/")
        return 0;
    const auto it = m_nodes.find(p);
    if (it == m_nodes.end())
        return std::nullopt;
    return it->second.folder ? 0 : it->second.contents.size();
}

} // namespace tallowick::test
