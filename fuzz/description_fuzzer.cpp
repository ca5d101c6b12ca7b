// Fuzz target: EDescription::ReadDescription in all three modes and several default
// encodings on the same bytes.
//
// Checks beyond "no crash, no out-of-bounds access, no unbounded recursion,
// no hang": with a valid default encoding the result is 0 or 1 (a declared
// name that is not known selects index 0, never an invalid one), the buffer
// is always emptied, and the tree can be written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "description/reader.h"
#include "files/memory_file.h"
#include "foundation/streambuffer/stream_buffer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

KRTError ReadBytes(EDescription& doc, const std::uint8_t* data, std::size_t size, int mode, int encoding) {
    EStreamBuffer buffer;
    if (size > 0) {
        void* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(size));
        Check(room != nullptr);
        std::memcpy(room, data, size);
        buffer.CommitWrite(static_cast<std::uint32_t>(size));
    }
    KRTError result = doc.ReadDescription(buffer, mode, encoding);
    Check(buffer.GetLength() == 0);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    for (int mode : {krtDescriptionReadXml, krtDescriptionReadDialect, krtDescriptionReadDetect}) {
        for (int encoding : {0, 1, 4}) {
            EDescription doc;
            KRTError result = ReadBytes(doc, data, size, mode, encoding);
            Check(result == 0 || result == 1);
            EMemoryFile file;
            Check(file.Create(16) == krtErrorSuccess);
            Check(doc.WriteDescription(&file, 0, krtDescriptionWriteXmlDeclaration, 1) == krtErrorSuccess);
        }
    }
    return 0;
}
