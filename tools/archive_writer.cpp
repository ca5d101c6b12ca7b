// Writing an archive from host files, reproducibly.
#include "tools/archive_writer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/raw_file.h"
#include "tools/host.h"
#include "tools/progress.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

constexpr std::uint32_t kCopyBlock = 1 << 20;

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

struct Node {
    const HostEntry* entry = nullptr;  // null for the root
    std::string name;
    EString ansi;
    std::vector<std::unique_ptr<Node>> children;
};

class Writer {
public:
    Writer(ORVASArchive& archive, const BuildOptions& options, const char* password, Progress* progress,
           ArchiveTotals* totals, std::string* error)
        : archive_(archive), options_(options), password_(password), progress_(progress), totals_(totals),
          error_(error) {}

    // The listing of `node`'s entries, and the entries in listing order.
    bool List(const Node& node, ArchiveEntryList* list, std::vector<const Node*>* ordered) {
        std::map<std::string, const Node*> byName;
        for (const auto& child : node.children) {
            const HostEntry& entry = *child->entry;
            if (list->FindEntry(child->ansi.GetText()) != nullptr) {
                return Fail(error_, PathText(entry.source) + ": another name differs from it only in letter case");
            }
            auto* info = new ArchiveEntryInfo;
            info->size = entry.directory ? 0 : entry.size;
            info->attribute = entry.directory ? std::uint32_t{attrDirectory} : 0u;
            info->encodeType = entry.directory ? std::uint32_t{archiveEncodeRaw} : options_.rules.TypeOf(entry.path);
            info->timeStamp = TimeStampOf(options_.modified ? *options_.modified : entry.modified);
            if (!info->SetName(child->ansi.GetText(), child->ansi.GetLength()) ||
                list->InsertSorted(info) != krtErrorSuccess) {
                return Fail(error_, "out of memory");
            }
            byName[std::string(child->ansi.GetText(), child->ansi.GetLength())] = child.get();
        }
        for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
            const EFileName* item = list->GetItem(i);
            ordered->push_back(byName.at(std::string(item->GetText(), item->GetLength())));
        }
        return true;
    }

    bool WriteEntries(const std::vector<const Node*>& ordered) {
        for (const Node* node : ordered) {
            if (!node->entry->directory) {
                if (!WriteFile(*node)) return false;
                continue;
            }
            ArchiveEntryList list;
            std::vector<const Node*> children;
            if (!List(*node, &list, &children)) return false;
            const std::string where = PathText(node->entry->source);
            if (archive_.DescendDirectory(node->ansi.GetText(), &list) != krtErrorSuccess) {
                return Fail(error_, where + ": the archive directory cannot be created");
            }
            totals_->directories++;
            if (!WriteEntries(children)) return false;
            if (archive_.AscendDirectory() != krtErrorSuccess) {
                return Fail(error_, where + ": the archive directory cannot be finished");
            }
        }
        return true;
    }

private:
    bool WriteFile(const Node& node) {
        const HostEntry& entry = *node.entry;
        const std::string where = PathText(entry.source);
        std::ifstream in(entry.source, std::ios::binary);
        if (!in) return Fail(error_, where + ": cannot be read");
        if (archive_.OpenFile(node.ansi.GetText(), password_, 1) != krtErrorSuccess) {
            return Fail(error_, where + ": the archive entry cannot be created");
        }
        buffer_.resize(kCopyBlock);
        std::uint64_t written = 0;
        for (;;) {
            in.read(buffer_.data(), kCopyBlock);
            const auto got = static_cast<std::uint32_t>(in.gcount());
            if (got == 0) break;
            if (archive_.Write(buffer_.data(), got) != got) {
                (void)archive_.CloseFile();  // the write failure is what gets reported
                return Fail(error_, where + ": writing the archive failed");
            }
            written += got;
            if (progress_) progress_->AddBytes(got);
        }
        const bool readFailed = in.bad();
        if (archive_.CloseFile() != krtErrorSuccess) return Fail(error_, where + ": writing the archive failed");
        if (readFailed) return Fail(error_, where + ": cannot be read");
        if (written != entry.size) return Fail(error_, where + ": the file changed while it was read");
        totals_->files++;
        totals_->bytes += written;
        if (progress_) progress_->AddFile();
        return true;
    }

    ORVASArchive& archive_;
    const BuildOptions& options_;
    const char* password_;
    Progress* progress_;
    ArchiveTotals* totals_;
    std::string* error_;
    std::vector<char> buffer_;
};

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool ParseTime(const std::string& text, std::int64_t* seconds) {
    std::string digits = text;
    if (!digits.empty() && digits[0] == '@') digits.erase(0, 1);
    if (!digits.empty() && digits.size() <= 18 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
        *seconds = std::stoll(digits);
        return true;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0, rest = 0;
    const int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &separator,
                                &hour, &minute, &second, &rest);
    if (!(got == 3 || (got == 7 && (separator == ' ' || separator == 'T')))) return false;
    if (got == 3 && text.size() != 10) return false;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || year < 1970 || hour > 23 || minute > 59 || second > 59) return false;
    *seconds = sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
    return true;
}

ArchiveTimeStamp TimeStampOf(std::int64_t seconds) {
    using namespace std::chrono;
    if (seconds < 0) seconds = 0;
    const sys_days days{std::chrono::days(seconds / 86400)};
    const year_month_day date{days};
    const std::int64_t inDay = seconds % 86400;
    ArchiveTimeStamp stamp{};
    stamp.second = static_cast<std::uint8_t>(inDay % 60);
    stamp.minute = static_cast<std::uint8_t>(inDay / 60 % 60);
    stamp.hour = static_cast<std::uint8_t>(inDay / 3600);
    stamp.dayOfWeek = static_cast<std::uint8_t>(weekday(days).c_encoding());
    stamp.day = static_cast<std::uint8_t>(static_cast<unsigned>(date.day()));
    stamp.month = static_cast<std::uint8_t>(static_cast<unsigned>(date.month()));
    stamp.year = static_cast<std::uint16_t>(static_cast<int>(date.year()));
    return stamp;
}

bool WriteArchive(const std::vector<HostEntry>& entries, const std::string& archivePath, const BuildOptions& options,
                  Progress* progress, ArchiveTotals* totals, std::string* error) {
    *totals = ArchiveTotals{};
    EString ansiPassword;
    const char* password = nullptr;
    if (!AnsiPassword(options.password, &ansiPassword, &password, error)) return false;

    // The tree of entries, each with its Shift-JIS name.
    Node root;
    std::map<std::string, Node*> directories{{"", &root}};
    std::uint64_t fileCount = 0, byteCount = 0;
    for (const HostEntry& entry : entries) {
        auto parent = directories.find(Parent(entry.path));
        if (parent == directories.end()) return Fail(error, entry.path + ": its directory is not part of the archive");
        auto node = std::make_unique<Node>();
        node->entry = &entry;
        node->name = entry.path.substr(entry.path.rfind('/') + 1);
        if (!HostToAnsi(node->name, &node->ansi)) {
            return Fail(error, PathText(entry.source) + ": the name has no Shift-JIS form");
        }
        if (entry.directory) {
            directories[entry.path] = node.get();
        } else {
            fileCount++;
            byteCount += entry.size;
        }
        parent->second->children.push_back(std::move(node));
    }

    EString ansiPath;
    if (!HostToAnsi(archivePath, &ansiPath)) return Fail(error, archivePath + ": the path has no Shift-JIS form");
    const std::string temporary = archivePath + ".tmp-vermore-pack";
    EString ansiTemporary;
    (void)HostToAnsi(temporary, &ansiTemporary);  // the same characters as the path, plus ASCII
    if (progress) progress->Start("writing", fileCount, byteCount);
    bool written = false;
    {
        ERawFile file;
        if (file.Open(ansiTemporary.GetText(), OpenCreate | OpenRead | OpenWrite) != krtErrorSuccess) {
            return Fail(error, archivePath + ": cannot be created");
        }
        ORVASArchive archive;
        archive.SetCompressionLevel(options.level);
        // A fixed time (--mtime, SOURCE_DATE_EPOCH) asks for a reproducible
        // archive: the crypt32 multipliers then follow from it too.
        if (options.modified) archive.SetMultiplierSeed(static_cast<std::uint64_t>(*options.modified));
        Writer writer(archive, options, password, progress, totals, error);
        ArchiveEntryList list;
        std::vector<const Node*> ordered;
        if (writer.List(root, &list, &ordered)) {
            if (archive.Open(&file, &list) != krtErrorSuccess) {
                *error = archivePath + ": cannot start the archive";
            } else {
                written = writer.WriteEntries(ordered);
                archive.Close();
            }
        }
        file.Close();
    }
    if (progress) progress->Finish();
    std::error_code code;
    if (written) {
        fs::rename(HostPath(temporary), HostPath(archivePath), code);
        if (code) *error = archivePath + ": " + code.message();
    }
    if (!written || code) {
        fs::remove(HostPath(temporary), code);
        return false;
    }
    return true;
}

}  // namespace pack
