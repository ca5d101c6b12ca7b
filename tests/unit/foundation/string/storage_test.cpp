// EBasicString storage: construction, growth, assignment, borrowing,
// ReleaseBuffer and allocation failure.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/heap/heap.h"
#include "test_support.h"

namespace {

// Every string of the tests is gone by the end: return the global heap, so
// that a leak checker sees only what is really left.
class ReleaseGlobalHeap : public ::testing::Environment {
    // GoogleTest calls this after the last test has run, when the strings local to the tests are
    // already destroyed.
    void TearDown() override { krtFreeGlobalHeap(); }
};
// GoogleTest takes ownership of the registered environment and deletes it, so it must not be
// deleted here. Initialising a namespace-scope constant registers it before main starts the tests.
const ::testing::Environment* const kReleaseGlobalHeap = ::testing::AddGlobalTestEnvironment(new ReleaseGlobalHeap);

TEST(StringStorage, ConstructionSetsLengthAndCapacity) {
    struct Case {
        const char* name;
        EString string;
        std::uint32_t length;
        std::uint32_t capacity;
        bool hasBuffer;
    };
    const char text[] = "abcdefghij";
    // Buffers are sized L + L/2 + 1: length 10 gives 10 + 5 + 1 = 16, length 4 gives 7 and the
    // empty text gives 1. A negative count means the text is measured up to its NUL. Null text or
    // a zero count allocates nothing, which shows as capacity 0 and a null GetText.
    Case cases[] = {
        {"default", EString(), 0, 0, false},
        {"null text", EString(static_cast<const char*>(nullptr)), 0, 0, false},
        {"empty text", EString(""), 0, 1, true},
        {"text", EString(text), 10, 16, true},
        {"count", EString(text, 4), 4, 7, true},
        {"negative count", EString(text, -1), 10, 16, true},
        {"zero count", EString(text, 0), 0, 0, false},
        {"null with count", EString(static_cast<const char*>(nullptr), 5), 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.string.GetLength(), c.length);
        EXPECT_EQ(c.string.GetCapacity(), c.capacity);
        EXPECT_EQ(c.string.GetText() != nullptr, c.hasBuffer);
        // Rows without a buffer have a null GetText, which must not be indexed.
        if (c.hasBuffer) {
            EXPECT_EQ(c.string.GetText()[c.length], '\0');
        }
        // Rebuilding the expectation from the first length units of the source also covers the
        // null rows, whose length is 0.
        EXPECT_EQ(TextOf(c.string), std::string(text, c.length));
    }
}

TEST(StringStorage, EmptyStringsEqualEmptyAndNullTexts) {
    EString withBuffer("");
    EString without;
    // Empty has two forms, a one-unit buffer holding a NUL and no buffer at all. Callers must not
    // be able to tell them apart by comparison.
    for (const EString* s : {&withBuffer, &without}) {
        EXPECT_TRUE(*s == "");
        EXPECT_TRUE(*s == static_cast<const char*>(nullptr));
        EXPECT_EQ(s->Compare(nullptr), 0);
        EXPECT_EQ(s->CompareNoCase(""), 0);
        EXPECT_EQ(s->CompareNoCase(nullptr), 0);
    }
    EXPECT_TRUE(withBuffer == without);
}

TEST(StringStorage, CopyIsAnExactFit) {
    EString source("abcde");
    ASSERT_EQ(source.GetCapacity(), 8u);
    EString copy(source);
    // A copy takes capacity from the length alone, 5, and not from the source's 5 + 2 + 1 = 8. The
    // terminator lies outside the capacity, so a full string may have length equal to capacity.
    EXPECT_EQ(copy.GetCapacity(), 5u);
    EXPECT_EQ(TextOf(copy), "abcde");
    EXPECT_NE(copy.GetText(), source.GetText());

    EString emptyCopy{EString()};
    EXPECT_EQ(emptyCopy.GetLength(), 0u);

    EWideString wide(u"xy");
    EWideString wideCopy(wide);
    EXPECT_EQ(wideCopy.GetCapacity(), 2u);
    EXPECT_EQ(TextOf(wideCopy), u"xy");
}

TEST(StringStorage, WideFromOneUnit) {
    EWideString s(u'Z');
    EXPECT_EQ(s.GetLength(), 1u);
    // Construction from a single unit starts with capacity 15, not the 1 + 0 + 1 = 2 of the growth
    // rule.
    EXPECT_EQ(s.GetCapacity(), 15u);
    EXPECT_EQ(TextOf(s), u"Z");
}

TEST(StringStorage, ClassRecords) {
    EString narrow("a");
    EWideString wide(u"a");
    EBasicString<char> plain("a");
    EXPECT_STREQ(narrow.GetClassName(), "EString");
    EXPECT_STREQ(wide.GetClassName(), "EWideString");
    // The bare template has no class record of its own and reports the root's name.
    EXPECT_STREQ(plain.GetClassName(), "KRTObject");
    EXPECT_TRUE(narrow.IsKindOf(&EString::classRecord));
    EXPECT_TRUE(narrow.IsKindOf(&KRTObject::classRecord));
    EXPECT_FALSE(narrow.IsKindOf(&EWideString::classRecord));
    // The record chain goes straight from the string classes to the root, so the template between
    // them never appears in it.
    EXPECT_EQ(EString::classRecord.base, &KRTObject::classRecord);
    EXPECT_EQ(EWideString::classRecord.base, &KRTObject::classRecord);
    KRTObject* object = &wide;
    EXPECT_EQ(krtDynamicCast<EWideString>(object), &wide);
    // The cast goes by the object's class record; sharing a template and a root does not make a
    // wide string an EString.
    EXPECT_EQ(krtDynamicCast<EString>(object), nullptr);
}

TEST(StringStorage, AppendGrowsByOneAndAHalf) {
    EString s("abcdefghi", 9);  // capacity 9 + 4 + 1 = 14
    // This lowers the capacity from 14 to exactly 10 and keeps the nine letters, so the next
    // append lands on the boundary where the new length equals the capacity.
    ASSERT_TRUE(s.AllocString(10));
    s += 'j';  // N = 10 is not below 10
    EXPECT_EQ(s.GetCapacity(), 16u);
    EXPECT_EQ(TextOf(s), "abcdefghij");

    // The rule applies to every append: the capacities a run of one-unit
    // appends passes through from nothing.
    EString grown;
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 40; ++i) {
        grown += 'x';
        // Only changes are recorded, so the list holds one entry for each reallocation.
        if (seen.empty() || seen.back() != grown.GetCapacity()) seen.push_back(grown.GetCapacity());
    }
    // The buffer grows when the new length N reaches the capacity, and the new size is N + N/2 +
    // 1: N = 7 gives 7 + 3 + 1 = 11 and N = 40 gives 40 + 20 + 1 = 61. Growing one append later or
    // earlier would change this sequence.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4, 7, 11, 17, 26, 40, 61}));
    EXPECT_EQ(grown.GetLength(), 40u);
    EXPECT_EQ(grown.GetText()[40], '\0');

    EString text("ab");
    text += "cdef";
    text += EString("gh");
    text += static_cast<const char*>(nullptr);
    EXPECT_EQ(TextOf(text), "abcdefgh");
}

TEST(StringStorage, AppendOfItsOwnText) {
    EString s("abcd");
    // The doubled length 8 exceeds capacity 4 + 2 + 1 = 7, so the buffer is replaced while it is
    // also the source. The old text has to stay readable until it has been copied.
    s += s;
    EXPECT_EQ(TextOf(s), "abcdabcd");
    s += s.GetText() + 6;  // a tail of the own buffer, which moves when it grows
    EXPECT_EQ(TextOf(s), "abcdabcdcd");
    EWideString w(u"xyz");
    for (int i = 0; i < 4; ++i) w += w;
    // Four doublings of three units give 3 x 16 = 48.
    EXPECT_EQ(w.GetLength(), 48u);
    EXPECT_EQ(w.GetAt(47), u'z');
}

TEST(StringStorage, AssignmentFromSameClass) {
    EString target("0123456789");
    std::uint32_t capacity = target.GetCapacity();
    const char* block = target.GetText();
    // Assigning an empty string of the same class only empties the text: block and capacity stay,
    // so pointer and size are compared with the values saved above.
    target = EString();
    EXPECT_EQ(target.GetLength(), 0u);
    EXPECT_EQ(target.GetCapacity(), capacity);
    EXPECT_EQ(target.GetText(), block);
    EXPECT_EQ(target.GetText()[0], '\0');

    target = EString("abcde");
    // Assignment from the same class asks for L + 1 = 6. Assignment from a plain text uses the
    // growth rule instead, as the next test shows with 2 + 1 + 1 = 4.
    EXPECT_EQ(target.GetCapacity(), 6u);
    EXPECT_EQ(TextOf(target), "abcde");

    const EString& alias = target;
    target = alias;  // self-assignment changes nothing
    EXPECT_EQ(TextOf(target), "abcde");
    EXPECT_EQ(target.GetCapacity(), 6u);

    EString fresh;
    fresh = EString();  // no buffer to keep: asks for L + 1 = 1
    EXPECT_EQ(fresh.GetCapacity(), 1u);
}

TEST(StringStorage, AssignmentFromText) {
    EString s("abcdef");
    s = "xy";
    EXPECT_EQ(TextOf(s), "xy");
    EXPECT_EQ(s.GetCapacity(), 4u);

    // What null does depends on the target: with a buffer it becomes an empty text of capacity 1,
    // and without one, as for the string below, it stays without.
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 1u);
    EXPECT_EQ(s.GetText()[0], '\0');

    EString empty;
    empty = static_cast<const char*>(nullptr);
    EXPECT_EQ(empty.GetText(), nullptr);

    EString self("hello");
    const char* block = self.GetText();
    // Assigning the string's own start is recognised and changes nothing; the block and the
    // capacity 5 + 2 + 1 = 8 both stay.
    self = self.GetText();
    EXPECT_EQ(self.GetText(), block);
    EXPECT_EQ(self.GetCapacity(), 8u);

    // A tail of the string's own text, which the reallocation may move.
    EString tail("0123456789012345678901234567890123456789");
    tail = tail.GetText() + 30;
    EXPECT_EQ(TextOf(tail), "0123456789");
    // The buffer shrinks from 40 + 20 + 1 = 61 to 10 + 5 + 1 = 16 while the source still points
    // into it, so the tail must be saved before the old block goes.
    EXPECT_EQ(tail.GetCapacity(), 16u);
}

TEST(StringStorage, MoveTakesTheBuffer) {
    EString source("abc");
    const char* block = source.GetText();
    EString moved(std::move(source));
    EXPECT_EQ(moved.GetText(), block);
    // The capacity travels with the block, 3 + 1 + 1 = 5; a copy would have had 3.
    EXPECT_EQ(moved.GetCapacity(), 5u);
    EXPECT_EQ(source.GetText(), nullptr);  // NOLINT: a moved-from string is empty and owns nothing
    EXPECT_EQ(source.GetLength(), 0u);
}

TEST(StringStorage, BorrowedBufferIsCopiedNotWritten) {
    char outside[] = "borrowed";
    EString s;
    s.BorrowBuffer(outside);
    EXPECT_EQ(s.GetText(), outside);
    EXPECT_EQ(s.GetLength(), 8u);
    // Capacity 0 beside a non-null text marks a borrowed buffer. Since any new length reaches 0,
    // the append below has to allocate a buffer of its own instead of writing into the array.
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_TRUE(s == "borrowed");

    s += "!";
    EXPECT_NE(s.GetText(), outside);
    EXPECT_EQ(TextOf(s), "borrowed!");
    EXPECT_STREQ(outside, "borrowed");

    // AllocString keeps min(length, capacity) units of a borrowed text.
    EString cut;
    cut.BorrowBuffer(outside, 8);
    ASSERT_TRUE(cut.AllocString(3));
    EXPECT_EQ(TextOf(cut), "bor");
    EXPECT_EQ(cut.GetCapacity(), 3u);
    EXPECT_STREQ(outside, "borrowed");

    // Assignment of a longer text never reads the short borrowed one.
    char shortText[] = "ab";
    EString assigned;
    assigned.BorrowBuffer(shortText);
    assigned = "a much longer text";
    EXPECT_EQ(TextOf(assigned), "a much longer text");
    EXPECT_STREQ(shortText, "ab");

    // FreeString drops a borrowed buffer without freeing it.
    EString dropped;
    dropped.BorrowBuffer(outside);
    dropped.FreeString();
    EXPECT_EQ(dropped.GetText(), nullptr);
    EXPECT_STREQ(outside, "borrowed");
}

TEST(StringStorage, ReleaseBuffer) {
    EString s;
    ASSERT_TRUE(s.AllocString(8));
    // The buffer has one unit more than its capacity for the terminator, so nine bytes fit after
    // AllocString(8).
    std::memcpy(s.GetBuffer(), "ABCDEFGHI", 9);  // 9 units, no NUL in the first 8
    // A count of -1 searches for a NUL within the capacity only. None is found in the first 8
    // units, so the text is cut to 8 - 1 = 7 and terminated there.
    EXPECT_EQ(s.ReleaseBuffer(-1), 7);
    EXPECT_EQ(TextOf(s), "ABCDEFG");

    std::memcpy(s.GetBuffer(), "xyz\0zzzz", 8);
    EXPECT_EQ(s.ReleaseBuffer(), 3);
    EXPECT_EQ(TextOf(s), "xyz");

    std::memcpy(s.GetBuffer(), "12345678", 8);
    // An explicit count is taken as given and the terminator is written behind it, here over the
    // '6'.
    EXPECT_EQ(s.ReleaseBuffer(5), 5);
    EXPECT_EQ(TextOf(s), "12345");
    EXPECT_EQ(s.ReleaseBuffer(100), 8);  // never past the capacity
    // Length 8 fills the whole capacity, and the NUL sits in the extra unit behind it.
    EXPECT_EQ(s.GetText()[8], '\0');

    EString none;
    EXPECT_EQ(none.ReleaseBuffer(5), 0);
    EXPECT_EQ(none.GetText(), nullptr);

    char outside[] = "abcdef";
    EString borrowed;
    // The array is declared before the string and therefore outlives it; borrowing does not extend
    // its lifetime.
    borrowed.BorrowBuffer(outside);
    EXPECT_EQ(borrowed.ReleaseBuffer(20), 6);  // its size is unknown: never extended
    // Shortening writes a NUL into the caller's own array, unlike appending, which moves to a
    // buffer of the string's own. The lender therefore sees the text cut to "ab".
    EXPECT_EQ(borrowed.ReleaseBuffer(2), 2);
    EXPECT_STREQ(outside, "ab");
}

TEST(StringStorage, ShrinkingBelowTheTextCutsIt) {
    EString s("abcdefgh");
    ASSERT_TRUE(s.AllocString(3));
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_EQ(TextOf(s), "abc");
    // Index 5 held 'f' before; now it lies past length 3 and reads as NUL.
    EXPECT_EQ(s.GetAt(5), '\0');
}

// The heap refuses these without asking anybody: a hook that gives up at once.
int GiveUp(int) { return 1; }

// Makes oversized requests fail at once for the tests of this fixture, by a hook that gives up and
// a flag against retries. Both settings belong to the whole heap, so they are saved first and put
// back afterwards.
class StringAllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        previousHook = krtHeapHookNoMemory(GiveUp);
        previousFlags = krtHeapGetGlobalFlag();
        // Adding the bit to the saved flags leaves the other heap settings as they were.
        krtHeapSetGlobalFlag(previousFlags | krtHeapNoRetry);
    }
    void TearDown() override {
        // Without this, later tests in the same process would run with the hook that gives up.
        krtHeapHookNoMemory(previousHook);
        krtHeapSetGlobalFlag(previousFlags);
    }
    KRTHeapNoMemoryHook previousHook = nullptr;
    std::uint32_t previousFlags = 0;
};

TEST_F(StringAllocationFailure, FailedAllocStringLeavesNoBuffer) {
    EString s("some text");
    // A failed request also discards the old text. The string ends like a default one: null text,
    // length 0 and capacity 0.
    EXPECT_FALSE(s.AllocString(0x7FFFFFF0u));
    EXPECT_EQ(s.GetText(), nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_TRUE(s == "");
    EXPECT_EQ(s.GetAt(0), '\0');
    s += "again";  // usable afterwards
    EXPECT_EQ(TextOf(s), "again");

    EWideString w;
    EXPECT_FALSE(w.AllocString(0x7FFFFFF0u));
    EXPECT_EQ(w.GetText(), nullptr);
}

TEST_F(StringAllocationFailure, GrowingOperationsEndEmpty) {
    const char text[] = "short";
    // Requests beyond 32-bit capacities fail before anything is read or
    // written: the text is never read past its end.
    EString built(text, 0x7FFFFFFF);
    EXPECT_EQ(built.GetText(), nullptr);
    EXPECT_EQ(built.GetLength(), 0u);

    EString appended("abc");
    // The new length 3 + 0xFFFFFFF0 = 0xFFFFFFF3 still fits 32 bits, but adding half and one gives
    // 0x17FFFFFED. Cut to 32 bits this would look like a smaller, valid size, so the overflow has
    // to be caught before copying.
    appended.Append(text, 0xFFFFFFF0u);
    EXPECT_EQ(appended.GetText(), nullptr);
    EXPECT_EQ(appended.GetLength(), 0u);
    EXPECT_EQ(appended.GetCapacity(), 0u);

    // The digit count alone sets the size of the request, however small the value is. When it
    // fails, the result is a string without a buffer rather than a shortened number.
    EString hex = EString::MakeHex(1, 0x7FFFFFFF);
    EXPECT_EQ(hex.GetText(), nullptr);
    EXPECT_EQ(hex.GetLength(), 0u);
    EWideString decimal = EWideString::MakeDecimal(-7, 0x7FFFFFFF);
    EXPECT_EQ(decimal.GetText(), nullptr);
    EString real = EString::MakeReal(1.5, 0x7FFFFFF0);
    EXPECT_EQ(real.GetText(), nullptr);
}

TEST(StringStorage, DeletedThroughTheRoot) {
    KRTObject* object = new EString("on the heap");
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetClassName(), "EString");
    delete object;  // runs ~EBasicString, which frees the buffer
}

}  // namespace
