// Comparing an archive with an installed game.
#include "tools/check.h"

#include <cstring>
#include <fstream>

#include "archive/archive.h"
#include "tools/archive_tool.h"
#include "tools/host.h"
#include "tools/progress.h"
#include "tools/reasons.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

}  // namespace

const char* CheckActionName(CheckAction action) {
    switch (action) {
    case CheckAction::Add: return "add";
    case CheckAction::Replace: return "replace";
    case CheckAction::Identical: return "identical";
    }
    return "";
}

bool CheckGame(ORVASArchive& archive, const fs::path& game, Progress* progress, std::vector<CheckItem>* items,
               CheckTotals* totals, std::string* error, const Password& password) {
    items->clear();
    *totals = CheckTotals{};
    std::error_code code;
    if (!fs::is_directory(game, code)) return Fail(error, PathText(game) + ": not a directory");

    if (progress) {
        // The totals for the bar: one walk over the listings only.
        std::uint64_t files = 0, bytes = 0;
        auto count = [&](const ArchiveEntryInfo& info, const std::string&, const std::string&) {
            if (!info.IsDirectory()) {
                files++;
                bytes += info.size;
            }
            return true;
        };
        if (!WalkArchive(archive, count, error)) return false;
        progress->Start("checking", files, bytes);
    }

    std::vector<char> expected;
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string& name) {
        const fs::path target = game / HostPath(path);
        const fs::file_status status = fs::status(target, code);
        if (info.IsDirectory()) {
            if (!fs::is_directory(status)) {
                items->push_back({path + "/", CheckAction::Add,
                                  fs::exists(status) ? "a file stands where the directory goes"
                                                     : "directory missing: the patch creates it"});
                totals->add++;
            }
            return true;
        }
        CheckItem item{path, CheckAction::Identical, ""};
        bool read = false;
        if (!fs::exists(status)) {
            item.action = CheckAction::Add;
        } else if (!fs::is_regular_file(status)) {
            item.action = CheckAction::Replace;
            item.note = "not a file in the game";
        } else if (fs::file_size(target, code) != info.size || code) {
            item.action = CheckAction::Replace;
        } else {
            // Same size: compare the bytes as the entry delivers them.
            errno = 0;
            std::ifstream in(target, std::ios::binary);
            if (!in) return Fail(error, PathText(target) + ": cannot be read: " + RuntimeReason(errno));
            int readError = 0;
            bool same = true;
            read = true;
            auto sink = [&](const char* bytes, std::uint32_t count) {
                if (progress) progress->AddBytes(count);
                if (!same) return true;
                expected.resize(count);
                errno = 0;
                in.read(expected.data(), count);
                if (in.bad() && !readError) readError = errno ? errno : EIO;
                if (in.gcount() != static_cast<std::streamsize>(count) ||
                    std::memcmp(expected.data(), bytes, count) != 0) {
                    same = false;
                }
                return true;
            };
            if (!ReadArchiveEntry(archive, info, path, sink, error, password)) return false;
            if (in.bad()) return Fail(error, PathText(target) + ": cannot be read: " + RuntimeReason(readError));
            if (!same) item.action = CheckAction::Replace;
        }
        if (progress && !read) progress->AddBytes(info.size);
        if (progress) progress->AddFile();
        switch (item.action) {
        case CheckAction::Add: totals->add++; break;
        case CheckAction::Replace: totals->replace++; break;
        case CheckAction::Identical: totals->identical++; break;
        }
        if (item.action != CheckAction::Identical) totals->bytes += info.size;
        items->push_back(std::move(item));
        return true;
    };
    const bool done = WalkArchive(archive, visit, error);
    if (progress) progress->Finish();
    return done;
}

}  // namespace pack
