// Owners of the Windows front end's system resources: each releases what it
// holds when it goes, with the call that fits it, so that no path through
// the dialogs can forget one (an early return, a failed step).
//
//   KernelHandle   a thread, event or file handle: CloseHandle
//   WindowDc       a window's device context: ReleaseDC
//   PaintDc        the device context of WM_PAINT: BeginPaint .. EndPaint
//   SelectedObject a GDI object selected into a device context: the old one
//                  is selected back
//   GdiObject      a font, brush or bitmap made by the program: DeleteObject
//   CbtHook        a thread's computer-based-training hook: UnhookWindowsHookEx
//   ComPtr<T>      a COM interface: Release
#pragma once
#include <windows.h>

#include <utility>

namespace win {

// A handle type with its null value and its release call.
template <class Handle, Handle Null, class Release>
class Owner {
public:
    Owner() = default;
    explicit Owner(Handle handle) : handle_(handle) {}
    ~Owner() { Reset(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    Owner(Owner&& other) noexcept : handle_(std::exchange(other.handle_, Null)) {}
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, Null);
        }
        return *this;
    }

    Handle Get() const { return handle_; }
    explicit operator bool() const { return handle_ != Null; }
    // Releases the handle held, and takes `handle`.
    void Reset(Handle handle = Null) {
        if (handle_ != Null) Release()(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = Null;
};

struct CloseKernelHandle {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct DeleteGdiObject {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct UnhookHook {
    void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};

using KernelHandle = Owner<HANDLE, nullptr, CloseKernelHandle>;
using GdiObject = Owner<HGDIOBJ, nullptr, DeleteGdiObject>;
using CbtHook = Owner<HHOOK, nullptr, UnhookHook>;

class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

class PaintDc {
public:
    explicit PaintDc(HWND window) : window_(window) { dc_ = BeginPaint(window, &paint_); }
    ~PaintDc() { EndPaint(window_, &paint_); }
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_ = nullptr;
};

class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(dc && object ? SelectObject(dc, object) : nullptr) {}
    ~SelectedObject() {
        if (old_) SelectObject(dc_, old_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Where a creating call stores a new interface (the old one is released).
    void** Receive() {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    void Reset() {
        if (pointer_) pointer_->Release();
        pointer_ = nullptr;
    }

private:
    T* pointer_ = nullptr;
};

}  // namespace win
