// The caption of the program's message boxes: the executable's name without
// its extension.
#include "app/patch_command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PatchCommand, ApplicationTitleDropsOnlyTheExecutablesExtension) {
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"C:\\Games\\VermorePatch-1.01.exe", "VermorePatch-1.01"},
        {"C:\\Games\\PATCH.EXE", "PATCH"},
        {"/opt/vermore/VermorePatch-1.01", "VermorePatch-1.01"},  // a version is no extension
        {"/opt/vermore/vermore-patch", "vermore-patch"},
        {"C:\\a.exe\\patch", "patch"},  // a dot in the directory part
        {"C:\\Games\\patch.exe.bak", "patch.exe.bak"},
        // "ソフト.exe": the trail byte 0x5C of "ソ" is no separator.
        {"C:\\\x83\x5C\x83\x74\x83\x67.exe", "\x83\x5C\x83\x74\x83\x67"},
    };
    for (const Case& c : cases) {
        const EString title = ApplicationTitleOf(EString(c.path));
        EXPECT_EQ(std::string(title.GetText() ? title.GetText() : ""), c.title) << c.path;
    }
}

}  // namespace
