// The fixed texts of the patch program: build settings and messages.
//
// The program's 8-bit texts are Shift-JIS; each literal below is the
// Shift-JIS spelling of the text in the comment above it (written with
// scripts/sjis_literal.py). Every text is whole: nothing is assembled at run
// time.
#pragma once

namespace texts {

// "ヴェルモア"
inline constexpr char kProductName[] = "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41";
// "1.01"
inline constexpr char kPatchVersion[] = "1.01";

// Main dialog.
// "%APP%"
inline constexpr char kAppPlaceholder[] = "%APP%";
// "ヴェルモア - 修正プログラム 1.01"
inline constexpr char kGroupTitle[] =
    "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41 - \x8F\x43\x90\xB3\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80 1.01";
// "ヴェルモアパッチのバージョン": the system-menu item and the version dialog's caption
inline constexpr char kVersionMenuItem[] =
    "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41\x83\x70\x83\x62\x83\x60\x82\xCC\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93";

// The template text of control 1001 as the resource script holds it; the
// dialog shows it with every "%APP%" replaced by the product name.
// "開始ボタンを押すと「%APP%」修正プログラムを適用します。"
inline constexpr char kDescriptionTemplate[] =
    "\x8A\x4A\x8E\x6E\x83\x7B\x83\x5E\x83\x93\x82\xF0\x89\x9F\x82\xB7\x82\xC6\x81\x75%APP%\x81\x76\x8F\x43\x90\xB3"
    "\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x82\xF0\x93\x4B\x97\x70\x82\xB5\x82\xDC\x82\xB7\x81\x42";
// "開始"
inline constexpr char kStartButton[] = "\x8A\x4A\x8E\x6E";
// "終了"
inline constexpr char kEndButton[] = "\x8F\x49\x97\xB9";

// Version dialog.
// "ヴェルモア version 1.01"
inline constexpr char kVersionLine[] = "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41 version 1.01";
// The copyright notice: prefix "Copyright (C) ", year "2026", a blank, holder "ヴェルモア製作委員会".
// "Copyright (C) 2026 ヴェルモア製作委員会"
inline constexpr char kCopyrightLine[] =
    "Copyright (C) 2026 \x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41\x90\xBB\x8D\xEC\x88\xCF\x88\xF5\x89\xEF";

// Outcomes of the start command.
// "ヴェルモアはインストールされていません。"
inline constexpr char kNotInstalled[] =
    "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41\x82\xCD\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x82\xB3\x82"
    "\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// "パッチデータが見つかりません。"
inline constexpr char kNoPatchData[] =
    "\x83\x70\x83\x62\x83\x60\x83\x66\x81\x5B\x83\x5E\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82"
    "\xF1\x81\x42";
// "パッチ適用中にエラーが発生しました。"
inline constexpr char kCopyFailed[] =
    "\x83\x70\x83\x62\x83\x60\x93\x4B\x97\x70\x92\x86\x82\xC9\x83\x47\x83\x89\x81\x5B\x82\xAA\x94\xAD\x90\xB6\x82"
    "\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42";
// "パッチを適用しました。"
inline constexpr char kApplied[] =
    "\x83\x70\x83\x62\x83\x60\x82\xF0\x93\x4B\x97\x70\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42";

// The uninstall record.
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア"
inline constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41";
inline constexpr char kInstallLocationValue[] = "InstallLocation";
inline constexpr char kDisplayVersionValue[] = "DisplayVersion";

}  // namespace texts
