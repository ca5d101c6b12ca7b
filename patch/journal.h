// The journal of a patch transaction: what the transaction changes in the
// game folder, and how far it got, in one small file in the install
// directory, so that a patch stopped at any instant (a kill, a crash, power
// lost) can be completed or undone at the next start.
//
// Layout (text, LF line ends; paths Shift-JIS as hexadecimal bytes so that
// no byte of a name can be mistaken for the syntax):
//   vermore-journal 1
//   state <prepared|commit|rollback>
//   token <8 hex digits>
//   version <hex of the version text>
//   op <dir|create|replace|remove|rmdir> <hex of the directory, '\'-terminated or empty> <hex of the name>
//   ...
//   end <CRC-32 of every byte before this line, 8 hex digits>
// Op n (from 0, in file order) stages its new content as
// "~vmp<token>-<n>.new" in its directory and keeps the old file as
// "~vmp<token>-<n>.old" there while the transaction runs (a removed file
// is kept under that name in the install directory itself, so that its own
// directory can empty).
//
// The journal is only ever replaced whole: written to a temporary file,
// made durable, renamed over the journal, the rename made durable. A
// journal is therefore either the old one or the new one, never torn; one
// that fails its check was damaged by something else and is left alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/status/status.h"

namespace patch {

// The journal's name in the install directory, and the temporary one used
// while it is replaced.
inline constexpr char kJournalName[] = "~vermore-patch.journal";
inline constexpr char kJournalTemporaryName[] = "~vermore-patch.journal.tmp";

enum class JournalState : std::uint8_t {
    Prepared,  // staging: undo on recovery
    Commit,    // every new file is durable beside its target: complete on recovery
    RollBack,  // a failure while committing: undo on recovery
};

enum class OpKind : std::uint8_t {
    Directory,  // a directory the patch creates
    Create,     // a file the game does not have
    Replace,    // a file of the game replaced
    Remove,     // a file of the game the new release no longer has
    RemoveDirectory,  // a directory the new release no longer has, removed when the patch leaves it empty
};

struct JournalOp {
    OpKind kind = OpKind::Create;
    std::string directory;  // relative to the install directory, ending in '\' (empty: the install directory)
    std::string name;       // one component
};

struct Journal {
    JournalState state = JournalState::Prepared;
    std::uint32_t token = 0;
    std::string version;
    std::vector<JournalOp> ops;
};

// The text of a journal.
std::string FormatJournal(const Journal& journal);
// Reads a journal's text; Malformed when it is not one, or fails its check.
Status ParseJournal(const std::string& text, Journal* journal);

// Writes the journal into `installDirectory` (ending in '\') durably, by
// replacing it whole.
Status WriteJournal(const std::string& installDirectory, const Journal& journal);
// Reads the journal of `installDirectory`: NotFound when there is none.
Status ReadJournal(const std::string& installDirectory, Journal* journal);
// Removes the journal (and a temporary one left by a stop while it was
// replaced) durably.
Status RemoveJournal(const std::string& installDirectory);

// The staged and the kept names of op `index`.
std::string StagedName(std::uint32_t token, std::uint32_t index);
std::string KeptName(std::uint32_t token, std::uint32_t index);

}  // namespace patch
