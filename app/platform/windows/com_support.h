#pragma once
// Small COM helpers of the WebView2 shell: an owning interface pointer, a text the system
// allocated, and handler objects made from lambdas.

#include "common/win32_support.h"

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <string>
#include <utility>

namespace brevona::platform {

// Owns one reference to an interface.
template <class T> class Com {
public:
  Com() = default;
  explicit Com(T* adopted) : p_(adopted) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }

  // A new reference to `p`.
  static Com ref(T* p) {
    if (p != nullptr) p->AddRef();
    return Com(p);
  }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // For out-parameters: the held reference goes first.
  T** put() {
    reset();
    return &p_;
  }
  [[nodiscard]] T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // The same object's interface U, or none where it has not got it (an older runtime).
  template <class U> [[nodiscard]] Com<U> as() const {
    Com<U> out;
    if (p_ != nullptr) p_->QueryInterface(U::kIid, reinterpret_cast<void**>(out.put()));
    return out;
  }

private:
  T* p_ = nullptr;
};

template <> template <class U> Com<U> Com<IUnknown>::as() const {
  Com<U> out;
  if (p_ != nullptr) p_->QueryInterface(U::kIid, reinterpret_cast<void**>(out.put()));
  return out;
}

// A text the system returned through an out-parameter, freed with CoTaskMemFree.
class CoText {
public:
  CoText() = default;
  CoText(const CoText&) = delete;
  CoText& operator=(const CoText&) = delete;
  ~CoText() { ::CoTaskMemFree(text_); }
  LPWSTR* put() {
    ::CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  [[nodiscard]] const wchar_t* get() const { return text_; }
  [[nodiscard]] std::string utf8() const {
    return text_ == nullptr ? std::string() : win32::narrow(text_);
  }
  // A path in the program's form ("/" between folders, no "\\?\").
  [[nodiscard]] std::string path() const {
    return text_ == nullptr ? std::string() : win32::programPath(text_);
  }

private:
  LPWSTR text_ = nullptr;
};

namespace detail {

template <class I, class F, class Method = decltype(&I::Invoke)> class Handler;

// A handler interface I (one Invoke) served by `fn`; an exception never unwinds into the runtime.
template <class I, class F, class... Args>
class Handler<I, F, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
public:
  explicit Handler(F fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, I::kIid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

private:
  ~Handler() = default;
  F fn_;
  std::atomic<ULONG> refs_{1};
};

} // namespace detail

template <class I, class F> [[nodiscard]] Com<I> makeHandler(F fn) {
  return Com<I>(new detail::Handler<I, F>(std::move(fn)));
}

} // namespace brevona::platform
