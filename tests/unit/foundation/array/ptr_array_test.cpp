// EPtrArray and EOwningPtrArray: growth rule, element moves, ownership.
#include "foundation/array/ptr_array.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the pointer arrays with small integers cast to pointers, so the plain array's tests need
// no real objects and the array must never follow what it stores. Fill loads an array with 1 to n,
// a test then makes its calls, and Contents turns the elements back into numbers for comparison
// with a literal list. Capacity is checked apart from contents, because spare slots don't show in
// the count. The owning array's tests use heap objects that write their id to a shared log when
// destroyed, so the log gives both which elements were deleted and in what order.
void* P(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<std::uintptr_t> Contents(const EPtrArray& array) {
    std::vector<std::uintptr_t> out;
    for (std::uint32_t i = 0; i < array.GetCount(); ++i) out.push_back(reinterpret_cast<std::uintptr_t>(array.GetAt(i)));
    return out;
}

// Returns void because the ASSERT macros need it. A failed Add leaves only this helper, not the
// calling test.
void Fill(EPtrArray& array, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(array.Add(P(i + 1)), krtErrorSuccess);
}

TEST(PtrArray, ClassRecordAndEmptyState) {
    EPtrArray array;
    EXPECT_STREQ(array.GetClassName(), "EPtrArray");
    EXPECT_EQ(EPtrArray::classRecord.base, &KRTObject::classRecord);
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0u);
    EXPECT_EQ(array.GetData(), nullptr);
    EXPECT_EQ(array.GetAt(0), nullptr);
    EXPECT_EQ(array.FindIndex(P(1)), -1);
}

TEST(PtrArray, SetAtBeyondEndFillsWithNullAndStepsByOne) {
    EPtrArray array;
    ASSERT_EQ(array.SetAt(5, P(9)), krtErrorSuccess);
    EXPECT_EQ(array.GetCount(), 6u);
    // Capacity is the next multiple of the step above the size needed: 6 elements with step 1 give
    // 7.
    EXPECT_EQ(array.GetCapacity(), 7u);  // the step was 1: the count was 0
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{0, 0, 0, 0, 0, 9}));
    // Index 6 lies inside the block of 7 but not below the count of 6, so the count is what bounds
    // GetAt.
    EXPECT_EQ(array.GetAt(6), nullptr);
}

// With no stored step, the step is half the count at the moment the block is full, and at least 1.
// Going from 4 to 5 elements uses step 2 and gives 6; from 6 to 7 uses step 3 and gives 9; from 9
// to 10 uses step 4 and gives 12.
TEST(PtrArray, AppendingGrowsByHalfTheCount) {
    EPtrArray array;
    std::vector<std::uint32_t> capacities;
    for (std::uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(array.InsertAt(array.GetCount(), P(i + 1)), krtErrorSuccess);
        // Notes a capacity only when it changes, so the list holds one entry for each regrowth.
        if (capacities.empty() || capacities.back() != array.GetCapacity()) capacities.push_back(array.GetCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::uint32_t>{2, 4, 6, 9, 12}));
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(PtrArray, SetSizeStepAndShrink) {
    struct Case {
        std::uint32_t n, grow, capacity;
    };
    // A stored step makes the next multiple above n (one more on a multiple).
    for (Case c : {Case{10, 4, 12}, Case{12, 4, 16}, Case{1, 8, 8}, Case{0, 0, 1}}) {
        EPtrArray array;
        ASSERT_EQ(array.SetSize(c.n, c.grow), krtErrorSuccess);
        EXPECT_EQ(array.GetCount(), c.n);
        EXPECT_EQ(array.GetCapacity(), c.capacity) << c.n << "/" << c.grow;
        EXPECT_EQ(array.GetGrowBy(), c.grow);
    }
    EPtrArray array;
    Fill(array, 6);
    std::uint32_t capacity = array.GetCapacity();
    ASSERT_EQ(array.SetSize(2), krtErrorSuccess);  // shrinking keeps the block
    EXPECT_EQ(array.GetCapacity(), capacity);
    // The slots at 2 and 3 still belong to the kept block and once held 3 and 4, so growing within
    // the capacity has to clear them.
    ASSERT_EQ(array.SetSize(4), krtErrorSuccess);  // regrown elements are null again
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{1, 2, 0, 0}));
}

TEST(PtrArray, SetCapacityIsExactUnlessBelowCount) {
    EPtrArray array;
    Fill(array, 5);
    ASSERT_EQ(array.SetCapacity(20), krtErrorSuccess);
    EXPECT_EQ(array.GetCapacity(), 20u);
    // Here 5 stays 5, although it isn't a multiple of the new step 3; SetSize with the same
    // numbers would round up to 6.
    ASSERT_EQ(array.SetCapacity(5, 3), krtErrorSuccess);
    EXPECT_EQ(array.GetCapacity(), 5u);
    EXPECT_EQ(array.GetGrowBy(), 3u);
    ASSERT_EQ(array.SetCapacity(4), krtErrorSuccess);  // count 5 is above 4: no change
    EXPECT_EQ(array.GetCapacity(), 5u);
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{1, 2, 3, 4, 5}));
}

TEST(PtrArray, InsertAtMovesUpAndExtendsBeyondEnd) {
    EPtrArray array;
    Fill(array, 3);
    ASSERT_EQ(array.InsertAt(1, P(7)), krtErrorSuccess);
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{1, 7, 2, 3}));
    // Index 6 is two past the end of the 4 elements, so slots 4 and 5 become null and the count
    // goes to 7.
    ASSERT_EQ(array.InsertAt(6, P(8)), krtErrorSuccess);
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{1, 7, 2, 3, 0, 0, 8}));
}

TEST(PtrArray, InsertArray) {
    struct Case {
        std::uint32_t index, first;
        std::int32_t n;
        std::vector<std::uintptr_t> expected;
    };
    // Target [1 2 3], other [10 20 30].
    const Case cases[] = {
        {0, 3, -1, {1, 2, 3}},                  // first not below the other's count: nothing
        {0, 0, -1, {10, 20, 30, 1, 2, 3}},
        {1, 1, -1, {1, 20, 30, 2, 3}},
        {1, 1, 100, {1, 20, 30, 2, 3}},         // n cut to what is left
        {3, 0, 2, {1, 2, 3, 10, 20}},
        {5, 2, 1, {1, 2, 3, 0, 0, 30}},         // beyond the end: nulls in between
        {2, 0, 0, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        EPtrArray target, other;
        Fill(target, 3);
        for (std::uintptr_t v : {10, 20, 30}) ASSERT_EQ(other.Add(P(v)), krtErrorSuccess);
        // A negative n takes the rest of the source from first on: with first 1 that is 20 and 30.
        ASSERT_EQ(target.InsertArray(c.index, other, c.first, c.n), krtErrorSuccess);
        EXPECT_EQ(Contents(target), c.expected) << c.index << "," << c.first << "," << c.n;
        EXPECT_EQ(Contents(other), (std::vector<std::uintptr_t>{10, 20, 30}));
    }
}

// The source range moves when the gap is opened, so it can't simply be read at its old indices
// afterwards. With index 1 and first 2, the elements 3 and 4 go from slots 2 and 3 to slots 4 and
// 5. With index 2 and first 1, the range is split: 2 stays at slot 1 while 3 moves to slot 4.
TEST(PtrArray, InsertArrayIntoItself) {
    struct Case {
        std::uint32_t index, first;
        std::int32_t n;
        std::vector<std::uintptr_t> expected;
    };
    const Case cases[] = {
        {0, 0, -1, {1, 2, 3, 4, 1, 2, 3, 4}},
        {2, 1, 2, {1, 2, 2, 3, 3, 4}},
        {1, 2, -1, {1, 3, 4, 2, 3, 4}},
        {4, 0, 2, {1, 2, 3, 4, 1, 2}},
    };
    for (const Case& c : cases) {
        EPtrArray array;
        Fill(array, 4);
        ASSERT_EQ(array.InsertArray(c.index, array, c.first, c.n), krtErrorSuccess);
        EXPECT_EQ(Contents(array), c.expected) << c.index << "," << c.first << "," << c.n;
    }
}

TEST(PtrArray, RemoveAtCutsToTheEnd) {
    struct Case {
        std::uint32_t index, n;
        std::vector<std::uintptr_t> expected;
    };
    const Case cases[] = {
        {2, 100, {1, 2}},
        {0, 1, {2, 3, 4, 5}},
        {1, 3, {1, 5}},
        {5, 1, {1, 2, 3, 4, 5}},  // index not below the count: nothing
        {4, 1, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        EPtrArray array;
        Fill(array, 5);
        std::uint32_t capacity = array.GetCapacity();
        array.RemoveAt(c.index, c.n);
        EXPECT_EQ(Contents(array), c.expected) << c.index << "," << c.n;
        // Removing elements keeps the block, even when the tail is cut off; RemoveAll is the call
        // that gives it up.
        EXPECT_EQ(array.GetCapacity(), capacity);
    }
}

TEST(PtrArray, FindIndexAndRemoveAll) {
    EPtrArray array;
    for (std::uintptr_t v : {5, 6, 5}) ASSERT_EQ(array.Add(P(v)), krtErrorSuccess);
    EXPECT_EQ(array.FindIndex(P(5)), 0);
    EXPECT_EQ(array.FindIndex(P(6)), 1);
    EXPECT_EQ(array.FindIndex(P(7)), -1);
    array.RemoveAll();
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0u);
    EXPECT_EQ(array.GetData(), nullptr);
    ASSERT_EQ(array.Add(P(1)), krtErrorSuccess);  // usable again
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{1}));
}

TEST(PtrArray, SizesBeyondThirtyTwoBitsFailWithoutChange) {
    EPtrArray array;
    Fill(array, 3);
    // Index 0xFFFFFFFF needs a count of 2^32, which wraps to 0 in 32 bits and would look like a
    // request to shrink.
    EXPECT_NE(array.SetAt(0xFFFFFFFFu, P(1)), krtErrorSuccess);
    EXPECT_NE(array.InsertAt(0xFFFFFFFFu, P(1)), krtErrorSuccess);
    EXPECT_EQ(Contents(array), (std::vector<std::uintptr_t>{1, 2, 3}));
}

// ---------------------------------------------------------------------------

struct Tracked : KRTObject {
    Tracked(int id, std::vector<int>* log) : id(id), log(log) {}
    // The id is logged before the hook runs, so an element deleted by the hook comes after this
    // one in the log. The hook may still use the members, as they live until this body ends.
    ~Tracked() override {
        log->push_back(id);
        if (onDelete) onDelete(this);
    }
    int id;
    // Not owned; the vector has to outlive the object, because the destructor writes to it.
    std::vector<int>* log;
    void (*onDelete)(Tracked*) = nullptr;
    // Gives the hook its way to the array, since a plain function pointer can't carry captures.
    EOwningPtrArray<Tracked>* owner = nullptr;
};

TEST(OwningPtrArray, RemoveAllKeepsElementsDeleteAllDeletesThem) {
    std::vector<int> log;
    // These live on the stack, so the array must not delete them. They are declared after the log
    // and are therefore destroyed before it.
    Tracked a(1, &log), b(2, &log);
    {
        EOwningPtrArray<Tracked> array;
        ASSERT_EQ(array.Add(&a), krtErrorSuccess);
        ASSERT_EQ(array.Add(&b), krtErrorSuccess);
        EXPECT_EQ(array.GetAt(1), &b);
        array.RemoveAll();  // the destructor now has nothing to delete
    }
    EXPECT_TRUE(log.empty());

    EOwningPtrArray<Tracked> array;
    for (int id : {1, 2, 3}) ASSERT_EQ(array.Add(new Tracked(id, &log)), krtErrorSuccess);
    // The null at index 3 checks that DeleteAll copes with empty slots: it adds nothing to the
    // log.
    ASSERT_EQ(array.SetAt(4, new Tracked(5, &log)), krtErrorSuccess);  // index 3 stays null
    array.DeleteAll();
    EXPECT_EQ(log, (std::vector<int>{5, 3, 2, 1}));  // last to first
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetData(), nullptr);
}

TEST(OwningPtrArray, DeleteAllRereadsTheCountAfterEachDeletion) {
    std::vector<int> log;
    // On the heap, so that the test can run the array's destructor by hand and still read the log
    // afterwards.
    auto* array = new EOwningPtrArray<Tracked>;
    Tracked* items[4];
    for (int id = 0; id < 4; ++id) {
        items[id] = new Tracked(id, &log);
        items[id]->owner = array;
        ASSERT_EQ(array->Add(items[id]), krtErrorSuccess);
    }
    // Element 3 takes itself and element 1 out of the array and deletes
    // element 1: the array is then [0, 2] and deletion goes on with index 1.
    items[3]->onDelete = [](Tracked* self) {
        EOwningPtrArray<Tracked>* owner = self->owner;
        // Fetched before anything is removed. Taking out index 3 leaves index 1 in place, so the
        // later RemoveAt(1) drops this same element.
        Tracked* victim = owner->GetAt(1);
        owner->RemoveAt(static_cast<std::uint32_t>(owner->FindIndex(self)));
        // RemoveAt takes the pointer out without deleting the object, so the explicit delete below
        // is its only one.
        owner->RemoveAt(1);
        delete victim;
    };
    delete array;  // the destructor deletes the elements as DeleteAll does
    // After element 3 the count falls from 4 to 2. Simply stepping down from index 3 would go to
    // 2, which is no longer below the count.
    EXPECT_EQ(log, (std::vector<int>{3, 1, 2, 0}));
}

}  // namespace
