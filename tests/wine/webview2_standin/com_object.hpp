#pragma once
// COM objects for the stand-in loader, built on the C view of WebView2.h (CINTERFACE):
// each interface is a table of function pointers, so an object fills only the entries it
// implements and every other entry answers E_NOTIMPL and is recorded with its slot
// number, which names the method in WebView2.h's table.

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime.hpp"

namespace standin {

class ComObject;

// What an interface pointer points at: the table, then the object behind it.
struct Face {
  const void* table;
  ComObject* owner;
};

class ComObject {
 public:
  ComObject(const void* table, std::string name, std::vector<const IID*> iids)
      : face_{table, this}, name_(std::move(name)), iids_(std::move(iids)) {
    runtime().object_made();
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() { runtime().object_gone(); }

  ULONG add_ref() { return ++refs_; }
  ULONG release() {
    const ULONG left = --refs_;
    // COM's own rule: the last Release frees the object.
    if (left == 0) delete this;
    return left;
  }
  HRESULT query(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    for (const IID* known : iids_) {
      if (IsEqualIID(iid, *known)) {
        add_ref();
        *object = &face_;
        return S_OK;
      }
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  [[nodiscard]] const std::string& name() const { return name_; }
  // The interface pointer, without a reference of its own.
  template <class Interface>
  Interface* as() {
    return reinterpret_cast<Interface*>(&face_);
  }

 private:
  Face face_;
  std::atomic<ULONG> refs_{1};
  std::string name_;
  std::vector<const IID*> iids_;
};

template <class Self, class Interface>
Self* self_of(Interface* pointer) {
  return static_cast<Self*>(reinterpret_cast<Face*>(pointer)->owner);
}

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE missing(void* pointer) {
  const ComObject* object = reinterpret_cast<Face*>(pointer)->owner;
  runtime().record(object->name() + " slot " + std::to_string(Slot) + " (not in the stand-in)");
  return E_NOTIMPL;
}

constexpr std::size_t max_slots = 160;

template <std::size_t... Slot>
std::array<void*, sizeof...(Slot)> missing_table(std::index_sequence<Slot...>) {
  return {reinterpret_cast<void*>(&missing<Slot>)...};
}

// A table of `Vtbl` whose entries all answer E_NOTIMPL, and IUnknown's three.
template <class Vtbl, class Interface>
Vtbl base_table() {
  static_assert(sizeof(Vtbl) % sizeof(void*) == 0 && sizeof(Vtbl) / sizeof(void*) <= max_slots);
  static const auto missing_entries = missing_table(std::make_index_sequence<max_slots>());
  Vtbl table;
  std::memcpy(&table, missing_entries.data(), sizeof table);
  table.QueryInterface = [](Interface* self, REFIID iid, void** object) -> HRESULT {
    return reinterpret_cast<Face*>(self)->owner->query(iid, object);
  };
  table.AddRef = [](Interface* self) -> ULONG { return reinterpret_cast<Face*>(self)->owner->add_ref(); };
  table.Release = [](Interface* self) -> ULONG { return reinterpret_cast<Face*>(self)->owner->release(); };
  return table;
}

// A reference held on a COM interface (C view).
template <class Interface>
class Ref {
 public:
  Ref() = default;
  explicit Ref(Interface* pointer) : pointer_(pointer) {
    if (pointer_ != nullptr) pointer_->lpVtbl->AddRef(pointer_);
  }
  Ref(const Ref& other) : Ref(other.pointer_) {}
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Ref& operator=(Ref other) {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~Ref() {
    if (pointer_ != nullptr) pointer_->lpVtbl->Release(pointer_);
  }
  // Takes over a reference the caller already owns.
  static Ref adopt(Interface* pointer) {
    Ref ref;
    ref.pointer_ = pointer;
    return ref;
  }
  Interface* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace standin
