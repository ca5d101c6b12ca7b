// Every class record of the library's class table: its name, its base record,
// and kind tests and down-casts of an object along its whole chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/registry_key.h"
#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/orv_file.h"
#include "codecs/bshf.h"
#include "description/tag_tree.h"
#include "files/exe_image.h"
#include "files/file_classes.h"
#include "files/memory_file.h"
#include "files/raw_file.h"
#include "foundation/array/ptr_array.h"
#include "foundation/streambuffer/stream_buffer.h"
#include "foundation/string/string.h"
#include "foundation/textstream/text_stream.h"

namespace {

// Records are held by address, because a class is identified by the address of its one static
// record; the name is only text to compare.
struct Row {
    const KRTClassRecord* record;
    const char* name;
    const KRTClassRecord* base;
    KRTObject* (*make)();  // null for a class without objects of its own
};

// Gives each class the same plain function pointer type, so one table column can build them all. T
// needs a default constructor, and the caller owns the returned object.
template <class T>
KRTObject* Make() {
    return new T;
}

// The file classes that have no operations in this system are abstract: a
// subclass without a record of its own completes them, so it answers every
// kind test as its base does.
template <class Base>
class Completed final : public Base {
public:
    // These overrides exist only so that the class can be instantiated; the tests here ask objects
    // about their kind and do no file operations on them.
    KRTFileObject* Duplicate() override { return nullptr; }
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
    std::uint32_t GetLength() override { return 0; }
    std::uint32_t Seek(std::int32_t, int) override { return 0; }
    std::uint32_t GetPosition() override { return 0; }
};

// The table, row by row: class, name, base.
const std::vector<Row>& Table() {
    // Built on the first call and shared by both table tests. A new class needs one row here to be
    // covered by both; the order of rows does not matter, since bases are named by address.
    static const std::vector<Row> rows = {
        {&KRTObject::classRecord, "KRTObject", nullptr, nullptr},
        {&EString::classRecord, "EString", &KRTObject::classRecord, &Make<EString>},
        {&EWideString::classRecord, "EWideString", &KRTObject::classRecord, &Make<EWideString>},
        {&EStreamWideString::classRecord, "EStreamWideString", &EWideString::classRecord, &Make<EStreamWideString>},
        {&EStreamBuffer::classRecord, "EStreamBuffer", &KRTObject::classRecord, &Make<EStreamBuffer>},
        {&EPtrArray::classRecord, "EPtrArray", &KRTObject::classRecord, &Make<EPtrArray>},
        {&EDescription::classRecord, "EDescription", &KRTObject::classRecord, &Make<EDescription>},
        {&ERegistryKey::classRecord, "ERegistryKey", &KRTObject::classRecord, &Make<ERegistryKey>},
        {&KRTFileObject::classRecord, "KRTFileObject", &KRTObject::classRecord, nullptr},
        {&ERawFile::classRecord, "ERawFile", &KRTFileObject::classRecord, &Make<ERawFile>},
        {&EMemoryFile::classRecord, "EMemoryFile", &KRTFileObject::classRecord, &Make<EMemoryFile>},
        {&EFileMappedBuffer::classRecord, "EFileMappedBuffer", &KRTFileObject::classRecord, &Make<Completed<EFileMappedBuffer>>},
        {&EStreamFileBuffer::classRecord, "EStreamFileBuffer", &KRTFileObject::classRecord, &Make<Completed<EStreamFileBuffer>>},
        {&ESyncStreamFile::classRecord, "ESyncStreamFile", &KRTFileObject::classRecord, &Make<Completed<ESyncStreamFile>>},
        {&EXEImageFileObject::classRecord, "EXEImageFileObject", &KRTFileObject::classRecord,
         &Make<EXEImageFileObject>},
        {&NVCFile::classRecord, "NVCFile", &KRTFileObject::classRecord, &Make<NVCFile>},
        {&ORVFile::classRecord, "ORVFile", &NVCFile::classRecord, &Make<ORVFile>},
        {&ORVASArchive::classRecord, "ORVASArchive", &NVCFile::classRecord, &Make<ORVASArchive>},
        {&EFileName::classRecord, "ORVASArchive::EFileName", &EString::classRecord,
         &Make<EFileName>},
        {&ORVBshfBuffer::classRecord, "ORVBshfBuffer", &KRTObject::classRecord, &Make<ORVBshfBuffer>},
    };
    return rows;
}

// True if `record` is `of` itself or one of its ancestors. With NVCFile and ORVFile the walk goes
// from ORVFile to NVCFile and finds it; with the two swapped it goes NVCFile, KRTFileObject,
// KRTObject, null and gives false.
bool InChain(const KRTClassRecord* record, const KRTClassRecord* of) {
    for (const KRTClassRecord* r = of; r; r = r->base) {
        if (r == record) return true;
    }
    return false;
}

TEST(ClassRecords, NamesAndBasesOfTheTable) {
    for (const Row& row : Table()) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.record->name, row.name);
        // Compares addresses, so a base with the right name but another record would still fail.
        EXPECT_EQ(row.record->base, row.base);
        // Every chain ends at KRTObject.
        const KRTClassRecord* root = row.record;
        while (root->base) root = root->base;
        EXPECT_EQ(root, &KRTObject::classRecord);
    }
}

// Tests each object against every record of the table, not just its own ancestors, so a kind test
// that wrongly says yes to a sibling or a subclass fails too.
TEST(ClassRecords, KindTestsAlongEveryChain) {
    for (const Row& row : Table()) {
        if (!row.make) continue;
        SCOPED_TRACE(row.name);
        // The object is deleted through its KRTObject pointer, whatever class the row made.
        std::unique_ptr<KRTObject> object(row.make());
        ASSERT_NE(object, nullptr);
        // For a Completed row this expects the name of the class it completes, as GetClassName has
        // no nearer record to report.
        EXPECT_STREQ(object->GetClassName(), row.name);
        for (const Row& other : Table()) {
            // The expected answer comes from the base links, which NamesAndBasesOfTheTable checks
            // against the table.
            const bool kind = InChain(other.record, row.record);
            EXPECT_EQ(object->IsKindOf(other.record), kind) << other.name;
            // A successful cast must return the object's own address. An ERawFile gives that
            // address for KRTFileObject and null for NVCFile. The cast to void* gives both arms of
            // the conditional one type.
            EXPECT_EQ(object->DynamicCast(other.record), kind ? static_cast<void*>(object.get()) : nullptr)
                << other.name;
        }
    }
}

TEST(ClassRecords, ORVFileIsAContainer) {
    ORVFile file;
    NVCFile* container = krtDynamicCast<NVCFile>(&file);
    EXPECT_EQ(container, &file);
    // ORVASArchive is a sibling: both classes derive from NVCFile, so sharing that base must not
    // be enough for the cast.
    EXPECT_EQ(krtDynamicCast<ORVASArchive>(&file), nullptr);
    EXPECT_EQ(container->GetRecordDepth(), 0u);  // closed until opened
    // Going through KRTObject first hides the static type, so the way back down to ORVFile has to
    // rely on the object's record.
    EXPECT_EQ(krtDynamicCast<ORVFile>(static_cast<KRTObject*>(container)), &file);
}

}  // namespace
