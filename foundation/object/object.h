// The root of every engine class: class records, kind tests, down-casts,
// allocation on the global heap, and the library's result codes.
#pragma once
#include <cstddef>
#include <cstdint>

// One static, immutable record per class, identified by its address.
struct KRTClassRecord {
    const char* name;             // nested classes written with "::"
    const KRTClassRecord* base;   // the direct base class; null for KRTObject
};

class KRTObject {
public:
    static const KRTClassRecord classRecord;

    KRTObject() = default;
    virtual ~KRTObject();
    virtual const char* GetClassName() const;
    virtual bool IsKindOf(const KRTClassRecord* record) const;
    // The address of the object (or of the contained part) that answers to
    // `record`, or null.
    virtual void* DynamicCast(const KRTClassRecord* record);

    // Objects live on the global heap. A failed allocation yields a null
    // object; nothing is thrown.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
};

// Declares the class record of `Class` (derived from `Base`) and its three
// type operations; one line inside the class body:
//     class EString : public EBasicString<char> { KRT_CLASS(EString, EBasicString<char>) ... };
// The record's base is the nearest base that has a record of its own
// (`RecordBase`), which may differ from the C++ base when that is a template
// without a record.
#define KRT_CLASS_RECORD(Class, Base, RecordBase, Name)                                          \
public:                                                                                          \
    static constexpr KRTClassRecord classRecord{Name, &RecordBase::classRecord};                 \
    const char* GetClassName() const override { return classRecord.name; }                      \
    bool IsKindOf(const KRTClassRecord* record) const override {                                \
        return record == &classRecord || Base::IsKindOf(record);                                 \
    }                                                                                            \
    void* DynamicCast(const KRTClassRecord* record) override {                                  \
        return record == &classRecord ? static_cast<void*>(this) : Base::DynamicCast(record);    \
    }                                                                                            \
                                                                                                 \
private:

#define KRT_CLASS(Class, Base) KRT_CLASS_RECORD(Class, Base, Base, #Class)

// A class with a second base part that has a record of its own without a
// base (a context contained as a second base class): the kind test also
// answers true for the part's record, and the down-cast to it yields the
// address of the contained part. One line inside the class body:
//     class CRC32InputStream : public SInputStream, public CRC32Context {
//         KRT_CLASS_WITH_PART(CRC32InputStream, SInputStream, CRC32Context, "MirelCL::CRC32InputStream") ...
#define KRT_CLASS_WITH_PART(Class, Base, Part, Name)                                              \
public:                                                                                          \
    static constexpr KRTClassRecord classRecord{Name, &Base::classRecord};                       \
    const char* GetClassName() const override { return classRecord.name; }                      \
    bool IsKindOf(const KRTClassRecord* record) const override {                                \
        return record == &classRecord || Base::IsKindOf(record) || record == &Part::classRecord; \
    }                                                                                            \
    void* DynamicCast(const KRTClassRecord* record) override {                                  \
        if (record == &classRecord) return static_cast<void*>(this);                             \
        if (void* found = Base::DynamicCast(record)) return found;                               \
        return record == &Part::classRecord ? static_cast<void*>(static_cast<Part*>(this)) : nullptr; \
    }                                                                                            \
                                                                                                 \
private:

// The record of such a part: a name and no base. One line inside its body.
#define KRT_PART_RECORD(Name) \
public:                       \
    static constexpr KRTClassRecord classRecord{Name, nullptr};

// Down-cast by class record; null when the object is not of that kind.
template <class T>
T* krtDynamicCast(KRTObject* object) {
    return object ? static_cast<T*>(object->DynamicCast(&T::classRecord)) : nullptr;
}

// The result of library operations: a code below, or the address of a static
// Shift-JIS message text (any value of 65536 or more other than −1).
using KRTError = std::intptr_t;

enum : KRTError {
    krtErrorSuccess = 0,
    krtErrorFailed = 1,
    krtErrorAborted = 2,
    krtErrorInvalidParameter = 3,
    krtErrorTimedOut = 4,
    krtErrorPending = 5,
    krtErrorInProgress = 6,
    krtErrorUnsupported = -1,
};

// The Shift-JIS text of a result value.
const char* krtGetErrorMessage(KRTError error);
