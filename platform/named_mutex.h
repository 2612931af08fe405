// A system-wide named mutex, created or opened without taking ownership. While any handle to a
// name is open, other processes opening the same name reach the same object.
#pragma once

#include <string>

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the name or opens it when it exists. False on failure (see error()).
  bool create_or_open(const std::string& name);
  bool is_open() const { return handle_ != nullptr; }
  bool existed() const { return existed_; }  // the last create_or_open found the name already there
  int error() const { return error_; }
  void close();

  // Takes and gives back the mutex without waiting; for tests and tools that check the object.
  bool try_lock();
  void unlock();

  // Removes the name from the system (objects still open keep working).
  static void remove(const std::string& name);

 private:
  void* handle_ = nullptr;
  bool existed_ = false;
  int error_ = 0;
};

}  // namespace platform
