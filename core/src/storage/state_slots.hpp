// StateSlots: in-memory state that an area keeps on the Core, one object per type, made
// on first use and destroyed with the Core. It lets the account keep its session cache
// and the backup its pending words beside the database connection without the storage
// layer knowing either type.
//
// The bag's lock is held only while a slot is found or made, never while one is used:
// each slot type brings the lock its state needs. A slot type is default-constructible
// and its constructor reaches for no other slot (the bag's lock is not re-entrant).
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace vindrel_core::db {

class StateSlots {
 public:
  StateSlots() = default;
  StateSlots(const StateSlots&) = delete;
  StateSlots& operator=(const StateSlots&) = delete;
  // Newest first, so that a slot made while another was in use goes before that one.
  ~StateSlots() {
    while (!slots_.empty()) slots_.pop_back();
  }

  // The one T of this bag; the first caller makes it, concurrent first callers wait for
  // that one and get the same object.
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.type == typeid(T)) return *static_cast<T*>(slot.object.get());
    }
    Owned object(new T(), [](void* p) { delete static_cast<T*>(p); });
    T& made = *static_cast<T*>(object.get());
    slots_.push_back(Slot{typeid(T), std::move(object)});
    return made;
  }

 private:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  struct Slot {
    std::type_index type;
    Owned object;
  };
  std::mutex mutex_;
  std::vector<Slot> slots_;
};

}  // namespace vindrel_core::db
