// KRTObject: the root class record, its type operations, allocation on the
// global heap, and the message texts of the result codes.
#include "foundation/object/object.h"

#include "foundation/heap/heap.h"

const KRTClassRecord KRTObject::classRecord{"KRTObject", nullptr};

KRTObject::~KRTObject() = default;

const char* KRTObject::GetClassName() const { return classRecord.name; }

bool KRTObject::IsKindOf(const KRTClassRecord* record) const { return record == &classRecord; }

void* KRTObject::DynamicCast(const KRTClassRecord* record) { return record == &classRecord ? this : nullptr; }

void* KRTObject::operator new(std::size_t size) noexcept { return krtHeapAllocate(nullptr, size, 0); }

void KRTObject::operator delete(void* pointer) noexcept { krtHeapFree(nullptr, pointer, 0); }

namespace {

// Indexed by code 0..6.
const char* const kCodeMessages[] = {
    // "関数は成功しました。"
    "\x8A\xD6\x90\x94\x82\xCD\x90\xAC\x8C\xF7\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42",
    // "関数は失敗しました。"
    "\x8A\xD6\x90\x94\x82\xCD\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42",
    // "処理が中断されました。"
    "\x8F\x88\x97\x9D\x82\xAA\x92\x86\x92\x66\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81\x42",
    // "不正なパラメータが指定されました。"
    "\x95\x73\x90\xB3\x82\xC8\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E\x82\xAA\x8E\x77\x92\xE8\x82\xB3\x82\xEA\x82"
    "\xDC\x82\xB5\x82\xBD\x81\x42",
    // "関数はタイムアウトしました。"
    "\x8A\xD6\x90\x94\x82\xCD\x83\x5E\x83\x43\x83\x80\x83\x41\x83\x45\x83\x67\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "\x42",
    // "処理がペンディング状態です。"
    "\x8F\x88\x97\x9D\x82\xAA\x83\x79\x83\x93\x83\x66\x83\x42\x83\x93\x83\x4F\x8F\xF3\x91\xD4\x82\xC5\x82\xB7\x81"
    "\x42",
    // "処理は継続中です。"
    "\x8F\x88\x97\x9D\x82\xCD\x8C\x70\x91\xB1\x92\x86\x82\xC5\x82\xB7\x81\x42",
};

// "未対応の機能を利用しようとしました。"
const char kUnsupportedMessage[] =
    "\x96\xA2\x91\xCE\x89\x9E\x82\xCC\x8B\x40\x94\x5C\x82\xF0\x97\x98\x97\x70\x82\xB5\x82\xE6\x82\xA4\x82\xC6\x82"
    "\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42";

// "未知のエラーコードです。"
const char kUnknownMessage[] = "\x96\xA2\x92\x6D\x82\xCC\x83\x47\x83\x89\x81\x5B\x83\x52\x81\x5B\x83\x68\x82\xC5\x82\xB7\x81\x42";

}  // namespace

const char* krtGetErrorMessage(KRTError error) {
    if (error == krtErrorUnsupported) return kUnsupportedMessage;
    const auto value = static_cast<std::uintptr_t>(error);
    if (value < sizeof kCodeMessages / sizeof kCodeMessages[0]) return kCodeMessages[value];
    if (value <= 0xFFFF) return kUnknownMessage;
    // The message form: the value is the address of a static text.
    return reinterpret_cast<const char*>(value);
}
