// Scanning host trees and planning a patch from two releases.
#include "tools/tree_diff.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tools/host.h"
#include "tools/progress.h"
#include "tools/reasons.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

// Compares two release directories and works out which paths were added, changed, removed or left
// alone, and which entries a patch has to store. DiffTrees scans both trees into lists sorted by
// path, settles what it can from path and size, and lets worker threads compare the contents of
// equal-sized files block by block. The verdicts are then merged back in path order, which the
// later lookups rely on.
constexpr std::size_t kCompareBlock = 1 << 20;

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// A time that cannot be read becomes 0 and does not fail the scan.
std::int64_t ModifiedSeconds(const fs::path& path) {
    std::error_code code;
    const fs::file_time_type written = fs::last_write_time(path, code);
    if (code) return 0;
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// Adds a directory before its contents and builds paths relative to the root: prefix "a/" and name
// "b" give "a/b", whose children get the prefix "a/b/".
bool ScanDirectory(const fs::path& directory, const std::string& prefix, std::vector<HostEntry>* entries,
                   int depth, std::string* error) {
    // fs::status below follows links, so a link back to a parent directory would recurse; the
    // limit bounds that.
    if (depth > 256) return Fail(error, PathText(directory) + ": directories nested too deeply");
    std::error_code code;
    std::vector<std::pair<std::string, fs::path>> children;
    for (fs::directory_iterator it(directory, code), end; !code && it != end; it.increment(code)) {
        children.emplace_back(PathText(it->path().filename()), it->path());
    }
    // An error ends the loop just as the last entry does; only this check tells a partial listing
    // from a complete one.
    if (code) return Fail(error, PathText(directory) + ": " + code.message());
    std::sort(children.begin(), children.end());
    for (const auto& [name, path] : children) {
        const fs::file_status status = fs::status(path, code);
        if (code) return Fail(error, PathText(path) + ": " + code.message());
        HostEntry entry;
        entry.path = prefix + name;
        entry.source = path;
        entry.modified = ModifiedSeconds(path);
        if (fs::is_directory(status)) {
            entry.directory = true;
            entries->push_back(entry);
            if (!ScanDirectory(path, entry.path + "/", entries, depth + 1, error)) return false;
        } else if (fs::is_regular_file(status)) {
            entry.size = fs::file_size(path, code);
            if (code) return Fail(error, PathText(path) + ": " + code.message());
            entries->push_back(entry);
        } else {
            return Fail(error, PathText(path) + ": neither a file nor a directory");
        }
    }
    return true;
}

// "a/b/c" gives "a/b"; "a" gives an empty string, which ends the upward walk in DiffTrees.
std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool ScanTree(const fs::path& root, std::vector<HostEntry>* entries, std::string* error) {
    entries->clear();
    std::error_code code;
    if (!fs::is_directory(root, code)) return Fail(error, PathText(root) + ": not a directory");
    if (!ScanDirectory(root, "", entries, 0, error)) return false;
    // The depth-first order is not yet byte order: "a", "a/x", "a.txt" becomes "a", "a.txt",
    // "a/x", since '.' sorts before '/'. The binary searches in DiffTrees need byte order.
    std::sort(entries->begin(), entries->end(),
              [](const HostEntry& a, const HostEntry& b) { return a.path < b.path; });
    return true;
}

// The return value tells only whether both files could be read; a difference is a success with
// *same set to false.
bool SameContents(const fs::path& a, const fs::path& b, Progress* progress, bool* same, std::string* error) {
    errno = 0;
    std::ifstream first(a, std::ios::binary);
    if (!first) return Fail(error, PathText(a) + ": cannot be read: " + RuntimeReason(errno));
    errno = 0;
    std::ifstream second(b, std::ios::binary);
    if (!second) return Fail(error, PathText(b) + ": cannot be read: " + RuntimeReason(errno));
    // One pair of blocks per thread, kept for the next files.
    thread_local std::vector<char> one, two;
    one.resize(kCompareBlock);
    two.resize(kCompareBlock);
    *same = true;
    for (;;) {
        errno = 0;
        first.read(one.data(), static_cast<std::streamsize>(one.size()));
        if (first.bad()) return Fail(error, PathText(a) + ": cannot be read: " + RuntimeReason(errno));
        second.read(two.data(), static_cast<std::streamsize>(two.size()));
        if (second.bad()) return Fail(error, PathText(b) + ": cannot be read: " + RuntimeReason(errno));
        // A short last block sets the end and fail flags but not bad, so the count says how much
        // is valid. A file of 1,500,000 bytes yields 1,048,576, then 451,424, then 0, which ends
        // the loop.
        const std::streamsize got = first.gcount();
        if (progress) progress->AddBytes(static_cast<std::uint64_t>(got));
        if (got != second.gcount() || std::memcmp(one.data(), two.data(), static_cast<std::size_t>(got)) != 0) {
            *same = false;
            return true;
        }
        if (got == 0) return true;
    }
}

bool DiffTrees(const fs::path& oldRoot, const fs::path& newRoot, unsigned jobs, Progress* progress, TreeDiff* diff,
               std::string* error) {
    *diff = TreeDiff{};
    std::vector<HostEntry> oldEntries, newEntries;
    if (!ScanTree(oldRoot, &oldEntries, error) || !ScanTree(newRoot, &newEntries, error)) return false;
    std::map<std::string, const HostEntry*> oldByPath;
    // The map points into oldEntries, which must not change from here on.
    for (const HostEntry& entry : oldEntries) oldByPath[entry.path] = &entry;
    std::set<std::string> newPaths;
    for (const HostEntry& entry : newEntries) newPaths.insert(entry.path);

    // Paths and sizes.
    enum class Verdict { Added, Changed, Same, Compare };
    std::vector<const HostEntry*> files;
    std::vector<std::pair<const HostEntry*, const HostEntry*>> toCompare;
    std::vector<Verdict> verdicts;
    std::uint64_t compareBytes = 0;
    for (const HostEntry& entry : newEntries) {
        auto old = oldByPath.find(entry.path);
        if (old != oldByPath.end() && old->second->directory != entry.directory) {
            return Fail(error, entry.path + ": a " + (entry.directory ? "directory" : "file") + " in " +
                                   PathText(newRoot) + " but a " + (entry.directory ? "file" : "directory") +
                                   " in " + PathText(oldRoot) + "; the archive cannot turn one into the other");
        }
        if (entry.directory) continue;
        files.push_back(&entry);
        if (old == oldByPath.end()) {
            verdicts.push_back(Verdict::Added);
        } else if (old->second->size != entry.size) {
            verdicts.push_back(Verdict::Changed);
        } else {
            verdicts.push_back(Verdict::Compare);
            // Pairs are queued in the order of their Compare verdicts, so the merge below can
            // match results to files by counting.
            toCompare.emplace_back(old->second, &entry);
            compareBytes += entry.size;
        }
    }

    // Contents of the files of equal size, several at a time.
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, toCompare.size())));
    if (progress) progress->Start("comparing", toCompare.size(), compareBytes);
    // One char per pair lets threads write neighbouring results without a lock; vector<bool> packs
    // bits together and would race.
    std::vector<char> sameBytes(toCompare.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::string firstError;
    auto work = [&] {
        for (;;) {
            // The atomic increment hands each index to exactly one thread.
            const std::size_t i = next++;
            if (i >= toCompare.size() || failed) return;
            bool same = false;
            std::string problem;
            if (!SameContents(toCompare[i].first->source, toCompare[i].second->source, progress, &same, &problem)) {
                std::lock_guard<std::mutex> lock(errorLock);
                // Only the thread that flips the flag stores its message; the others stop before
                // their next pair.
                if (!failed.exchange(true)) firstError = problem;
                return;
            }
            sameBytes[i] = same ? 1 : 0;
            if (progress) progress->AddFile();
        }
    };
    if (jobs <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);
        for (std::thread& thread : threads) thread.join();
    }
    if (progress) progress->Finish();
    if (failed) return Fail(error, firstError);
    // Counts bytes read, not file sizes: a large pair that differs in its first block adds just
    // that block. Without a Progress nothing is counted.
    diff->comparedBytes = progress ? progress->Bytes() : 0;

    std::set<std::string> storedDirectories;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const HostEntry& entry = *files[i];
        Verdict verdict = verdicts[i];
        // The result index advances only for Compare verdicts, keeping it in step with toCompare.
        if (verdict == Verdict::Compare) verdict = sameBytes[compared++] ? Verdict::Same : Verdict::Changed;
        if (verdict == Verdict::Same) {
            diff->same.push_back(entry.path);
            continue;
        }
        (verdict == Verdict::Added ? diff->added : diff->changed).push_back(entry.path);
        for (std::string parent = Parent(entry.path); !parent.empty(); parent = Parent(parent)) {
            // A directory already in the set had its own parents added then, so the walk can stop.
            if (!storedDirectories.insert(parent).second) break;
        }
    }
    // Walking newEntries in path order puts a stored directory before the files in it. Directories
    // without an added or changed file somewhere below are left out. The added and changed lists
    // were filled in this same order, so they can be binary searched.
    for (const HostEntry& entry : newEntries) {
        if (entry.directory && storedDirectories.count(entry.path) != 0) {
            diff->store.push_back(entry);
            if (oldByPath.count(entry.path) == 0) diff->newDirectories.push_back(entry.path);
        } else if (!entry.directory &&
                   std::binary_search(diff->added.begin(), diff->added.end(), entry.path)) {
            diff->store.push_back(entry);
        } else if (!entry.directory &&
                   std::binary_search(diff->changed.begin(), diff->changed.end(), entry.path)) {
            diff->store.push_back(entry);
        }
    }
    // Unlike newDirectories, this also lists new directories that hold no files: an empty new "e"
    // appears only here.
    for (const HostEntry& entry : newEntries) {
        if (entry.directory && oldByPath.count(entry.path) == 0) diff->createdDirectories.push_back(entry.path);
    }
    for (const HostEntry& entry : oldEntries) {
        if (newPaths.count(entry.path) != 0) continue;
        (entry.directory ? diff->removedDirectories : diff->removed).push_back(entry.path);
    }
    // Sorted by bytes, a parent (a prefix of its children's paths) comes
    // before its children: reversed, children come first.
    std::reverse(diff->removedDirectories.begin(), diff->removedDirectories.end());
    return true;
}

}  // namespace pack
