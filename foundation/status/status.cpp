// Status: system codes to reasons, and the reasons' texts.
#include "foundation/status/status.h"

#include "platform/file.h"

namespace {

// Win32 codes the file layer may report that this mapping names; the others
// of platform/file.h are used by their constants.
constexpr std::uint32_t kErrorWriteProtect = 19;
// Each value named here must differ from the platform constants used in the switch below, because
// two equal case labels do not compile.
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorHandleDiskFull = 39;
constexpr std::uint32_t kErrorUserMappedFile = 1224;

}  // namespace

// Several system codes fold into one reason, but the original number travels along in every
// result: 33 gives {InUse, 33} and 1224 gives {InUse, 1224}. The two compare equal, since Status
// equality looks only at the code; a caller that needs the exact cause must read systemError.
Status StatusFromSystemError(std::uint32_t systemError, StatusCode otherwise) {
    switch (systemError) {
    case plat::kFileErrorSharingViolation:
    case kErrorLockViolation:
    case kErrorUserMappedFile: return {StatusCode::InUse, systemError};
    case plat::kFileErrorDiskFull:
    case kErrorHandleDiskFull: return {StatusCode::NoSpace, systemError};
    case plat::kFileErrorAccessDenied:
    case kErrorWriteProtect: return {StatusCode::AccessDenied, systemError};
    case plat::kFileErrorPathNotFound: return {StatusCode::PathMissing, systemError};
    case plat::kFileErrorFileNotFound: return {StatusCode::NotFound, systemError};
    case plat::kFileErrorNotEnoughMemory: return {StatusCode::NoMemory, systemError};
    // `otherwise` is passed on unchecked, so it must be a failure code: with Ok here the result
    // would test as success.
    default: return {otherwise, systemError};
    }
}

// The texts are string literals, valid for the whole run and not to be freed. The switch has no
// default, which lets a compiler that checks enum switches point out an enumerator without a text.
const char* StatusText(StatusCode code) {
    switch (code) {
    case StatusCode::Ok: return "success";
    case StatusCode::NotFound: return "not found";
    case StatusCode::Truncated: return "the data end early";
    case StatusCode::CheckFailed: return "the check value does not match (damaged data)";
    case StatusCode::WrongPassword: return "wrong password";
    case StatusCode::UnsupportedType: return "unsupported encode type";
    case StatusCode::Malformed: return "malformed data";
    case StatusCode::TooDeep: return "directories nested too deeply";
    case StatusCode::NoMemory: return "out of memory";
    case StatusCode::ReadError: return "read error";
    case StatusCode::WriteError: return "write error";
    case StatusCode::InUse: return "the file is in use by another program";
    case StatusCode::NoSpace: return "not enough disk space";
    case StatusCode::AccessDenied: return "access denied";
    case StatusCode::PathMissing: return "a directory on the path does not exist";
    case StatusCode::LinkRefused: return "a link or reparse point is in the way";
    case StatusCode::BadName: return "a name that cannot be written safely";
    case StatusCode::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it keeps the result
    // non-null.
    return "unknown failure";
}
