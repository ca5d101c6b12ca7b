// Class records, kind tests, down-casts, allocation on the global heap and
// the messages of the result codes.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/heap/heap.h"
#include "foundation/object/object.h"

namespace {

// A local chain standing in for EString / EFileName /
// EWideString: a template without a record under two record-bearing classes.
template <class T>
class Storage : public KRTObject {
public:
    T unit{};
};

class Narrow : public Storage<char> {
    // The second argument is the C++ base and the third the class whose record comes next in the
    // chain. They differ here because Storage<char> has no record, so the chain goes from Narrow
    // straight to KRTObject.
    KRT_CLASS_RECORD(Narrow, Storage<char>, KRTObject, "Narrow")
};

class Wide : public Storage<char16_t> {
    KRT_CLASS_RECORD(Wide, Storage<char16_t>, KRTObject, "Wide")
};

struct Outer {
    class FileName : public Narrow {
        // Narrow has a record, so the C++ base and the record base are the same class. The name
        // string carries the outer scope, which GetClassName returns unchanged.
        KRT_CLASS_RECORD(FileName, Narrow, Narrow, "Outer::FileName")
    };
};

// A context part with a record of its own and no base, and a class that
// contains it as its second base part.
class Context {
    KRT_PART_RECORD("Context")
public:
    // A recognisable value, read back through the pointer that DynamicCast returns to show that it
    // really points at this part.
    unsigned state = 0x1234;
};

class Stream : public KRTObject {
    KRT_CLASS(Stream, KRTObject)
public:
    int position = 0;
};

// Context comes second in the base list, so its part lies at a different address from the object
// itself. A cast to it has to adjust the pointer, which the casts among the single-base classes
// above do not need.
class ContextStream : public Stream, public Context {
    KRT_CLASS_WITH_PART(ContextStream, Stream, Context, "ContextStream")
};

TEST(Object, RecordsFormTheDeclaredChain) {
    EXPECT_STREQ(KRTObject::classRecord.name, "KRTObject");
    EXPECT_EQ(KRTObject::classRecord.base, nullptr);
    EXPECT_EQ(Narrow::classRecord.base, &KRTObject::classRecord);
    EXPECT_EQ(Outer::FileName::classRecord.base, &Narrow::classRecord);
    EXPECT_STREQ(Outer::FileName::classRecord.name, "Outer::FileName");
    EXPECT_EQ(Context::classRecord.base, nullptr);
}

// The table pairs objects with records up the chain, beside it and below it. The last row passes
// the object as a Narrow pointer: the answer must follow the dynamic type, not the static one.
TEST(Object, KindTests) {
    Outer::FileName name;
    Wide wide;
    const struct {
        KRTObject* object;
        const KRTClassRecord* record;
        bool kind;
    } cases[] = {
        {&name, &Outer::FileName::classRecord, true},
        {&name, &Narrow::classRecord, true},
        {&name, &KRTObject::classRecord, true},
        {&name, &Wide::classRecord, false},  // a sibling
        {&wide, &Wide::classRecord, true},
        {&wide, &Narrow::classRecord, false},
        {static_cast<Narrow*>(&name), &Outer::FileName::classRecord, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.object->IsKindOf(c.record), c.kind) << c.object->GetClassName() << " / " << c.record->name;
        // These classes have a single base chain, so a successful cast returns the address it was
        // given and a failed one returns null.
        EXPECT_EQ(c.object->DynamicCast(c.record), c.kind ? static_cast<void*>(c.object) : nullptr);
    }
    Narrow narrow;
    EXPECT_FALSE(narrow.IsKindOf(&Outer::FileName::classRecord)) << "a derived class's record";
    EXPECT_EQ(krtDynamicCast<Narrow>(static_cast<KRTObject*>(&name)), &name);
    EXPECT_EQ(krtDynamicCast<Wide>(static_cast<KRTObject*>(&name)), nullptr);
    // A null object gives a null result, so callers may cast without testing first.
    EXPECT_EQ(krtDynamicCast<Wide>(nullptr), nullptr);
}

TEST(Object, ClassNames) {
    Outer::FileName name;
    // GetClassName is answered by the nearest class with a record, which for a bare Storage<char>
    // is the root.
    Storage<char> bare;  // the template has no record of its own
    KRTObject* objects[] = {&name, &bare};
    EXPECT_STREQ(objects[0]->GetClassName(), "Outer::FileName");
    EXPECT_STREQ(objects[1]->GetClassName(), "KRTObject");
}

TEST(Object, SecondBasePart) {
    ContextStream stream;
    KRTObject* object = &stream;
    EXPECT_TRUE(object->IsKindOf(&Context::classRecord));
    EXPECT_TRUE(object->IsKindOf(&Stream::classRecord));
    EXPECT_FALSE(object->IsKindOf(&Narrow::classRecord));
    // DynamicCast returns void*, so the compiler cannot adjust the result. It must already be the
    // address of the Context part, or the static_cast to Context below would read the wrong bytes.
    void* part = object->DynamicCast(&Context::classRecord);
    EXPECT_EQ(part, static_cast<Context*>(&stream));
    EXPECT_NE(part, static_cast<void*>(&stream));
    EXPECT_EQ(static_cast<Context*>(part)->state, 0x1234u);
    // The first base and the class itself share the object's address, so no adjustment shows here.
    EXPECT_EQ(object->DynamicCast(&Stream::classRecord), static_cast<void*>(&stream));
    EXPECT_EQ(object->DynamicCast(&ContextStream::classRecord), static_cast<void*>(&stream));
    EXPECT_EQ(object->DynamicCast(&Narrow::classRecord), nullptr);
}

int g_destroyed = 0;
class Owner : public KRTObject {
    KRT_CLASS(Owner, KRTObject)
public:
    // The destructor counts its runs, so the test can tell whether deleting through a KRTObject
    // pointer reaches the derived class.
    ~Owner() override { ++g_destroyed; }
    char payload[40] = {};
};

TEST(Object, LivesOnTheGlobalHeap) {
    KRTObject* object = new Owner;
    ASSERT_NE(object, nullptr);
    // A null heap argument names the global heap. The length is compared with at least because the
    // block may be larger than the object.
    EXPECT_GE(krtHeapGetLength(nullptr, object), static_cast<std::intptr_t>(sizeof(Owner)));
    // Reset right before the delete, so the count of 1 can come from this object alone.
    g_destroyed = 0;
    delete object;  // through the root: the most derived destructor runs
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(krtHeapGetLength(nullptr, object), -1) << "the memory went back to the global heap";
}

// Installed as the no-memory handler in the failed allocation test, where the allocation then ends
// in null.
int GiveUp(int) { return 1; }

class Huge : public KRTObject {
    KRT_CLASS(Huge, KRTObject)
public:
    // The count shows whether a constructor ran at all, even when no object comes back.
    Huge() { ++constructed; }
    static inline int constructed = 0;
    // Makes the object at least 1 GiB, a request that the global heap is expected to refuse.
    char bytes[std::size_t{1} << 30] = {};
};

TEST(Object, FailedAllocationIsANullObject) {
    krtHeapHookNoMemory(GiveUp);
    // A new expression skips the constructor when a non-throwing operator new returns null.
    // Without that, the constructor would write through a null pointer.
    Huge* huge = new Huge;
    EXPECT_EQ(huge, nullptr);
    EXPECT_EQ(Huge::constructed, 0);
    // The handler outlives the test unless it is removed. The checks above are EXPECT, not ASSERT,
    // so a failure there still reaches this line.
    krtHeapHookNoMemory(nullptr);
}

// The expected texts are written as byte escapes, so the comparison does not depend on the
// encoding of this source. Codes without a message of their own, here 7 and 65535, share the last
// text.
TEST(Object, ErrorMessages) {
    const struct {
        KRTError code;
        const char* text;
    } cases[] = {
        // "関数は成功しました。"
        {krtErrorSuccess, "\x8A\xD6\x90\x94\x82\xCD\x90\xAC\x8C\xF7\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
        // "関数は失敗しました。"
        {krtErrorFailed, "\x8A\xD6\x90\x94\x82\xCD\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
        // "処理が中断されました。"
        {krtErrorAborted, "\x8F\x88\x97\x9D\x82\xAA\x92\x86\x92\x66\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
        // "不正なパラメータが指定されました。"
        {krtErrorInvalidParameter, "\x95\x73\x90\xB3\x82\xC8\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E\x82\xAA\x8E\x77\x92\xE8\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
        // "関数はタイムアウトしました。"
        {krtErrorTimedOut, "\x8A\xD6\x90\x94\x82\xCD\x83\x5E\x83\x43\x83\x80\x83\x41\x83\x45\x83\x67\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
        // "処理がペンディング状態です。"
        {krtErrorPending, "\x8F\x88\x97\x9D\x82\xAA\x83\x79\x83\x93\x83\x66\x83\x42\x83\x93\x83\x4F\x8F\xF3\x91\xD4\x82\xC5\x82\xB7\x81\x42"},
        // "処理は継続中です。"
        {krtErrorInProgress, "\x8F\x88\x97\x9D\x82\xCD\x8C\x70\x91\xB1\x92\x86\x82\xC5\x82\xB7\x81\x42"},
        // "未対応の機能を利用しようとしました。"
        {krtErrorUnsupported, "\x96\xA2\x91\xCE\x89\x9E\x82\xCC\x8B\x40\x94\x5C\x82\xF0\x97\x98\x97\x70\x82\xB5\x82\xE6\x82\xA4\x82\xC6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
        // "未知のエラーコードです。"
        {7, "\x96\xA2\x92\x6D\x82\xCC\x83\x47\x83\x89\x81\x5B\x83\x52\x81\x5B\x83\x68\x82\xC5\x82\xB7\x81\x42"},
        // "未知のエラーコードです。"
        {65535, "\x96\xA2\x92\x6D\x82\xCC\x83\x47\x83\x89\x81\x5B\x83\x52\x81\x5B\x83\x68\x82\xC5\x82\xB7\x81\x42"},
    };
    for (const auto& c : cases) EXPECT_STREQ(krtGetErrorMessage(c.code), c.text) << c.code;
    // -1 is a code, not an address; the message form is returned as it is.
    static const char kOwnText[] = "own reason";
    // EXPECT_EQ compares the pointers, not the characters: the same address has to come back, not
    // a copy.
    EXPECT_EQ(krtGetErrorMessage(reinterpret_cast<KRTError>(kOwnText)), kOwnText);
}

}  // namespace
