// Why a file operation of the tool failed, in words that follow the file and
// the operation in its messages ("<file>: cannot be read: <reason>").
//
// Two sources: the C and C++ runtime (the tool's own streams) report through
// errno, which a caller clears before the call whose failure it reports,
// since a successful call may leave an old value there; the engine's files
// (ERawFile) report through the platform layer's last error.
#pragma once
#include <cerrno>
#include <string>
#include <system_error>

#include "foundation/status/status.h"
#include "platform/file.h"

namespace pack {

// The runtime's reason for `error` (an errno value, 0 when the runtime gave
// none).
inline std::string RuntimeReason(int error) {
    return error ? std::generic_category().message(error) : std::string("the system gave no reason");
}

// The reason of the last failed ERawFile call on this thread; `otherwise`
// when the system gave none.
inline std::string RawFileReason(StatusCode otherwise) {
    return StatusText(StatusFromSystemError(plat::FileGetLastError(), otherwise).code);
}

}  // namespace pack
