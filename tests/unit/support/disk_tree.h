// Real files and folders in tests: whole-file reads and writes, a snapshot of
// a tree to compare before and after, and a path in the Windows form the
// install record and the logs hold.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace test_disk {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `data` as the whole file, making the folders above it.
inline void WriteFile(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Every entry below `root` by its relative path ('/'-separated): a file's
// content, "" for a folder (whose key ends in '/'), "link" for a link.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
        if (entry.is_symlink()) {
            entries[relative] = "link";
        } else if (entry.is_directory()) {
            entries[relative + "/"] = "";
        } else {
            entries[relative] = ReadFile(entry.path());
        }
    }
    return entries;
}

// The path with '\' for '/'.
inline std::string WindowsForm(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

}  // namespace test_disk
