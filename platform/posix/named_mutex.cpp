/*
 * Stands a named POSIX semaphore with an initial count of 1 in for a mutex. Its name outlives the
 * handles and goes away only through remove().
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>

namespace platform {
namespace {

// Named semaphores need a single leading slash and no other.
std::string system_name(const std::string& name) {
  // For example, "a/b" becomes "/a_b".
  std::string text = "/";
  for (char c : name) text.push_back(c == '/' ? '_' : c);
  return text;
}

}  // namespace

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::create_or_open(const std::string& name) {
  close();
  const std::string sys = system_name(name);
  // O_EXCL makes creation fail when the name exists, which is how existed_ is found out; the
  // second call then opens the existing object.
  sem_t* sem = ::sem_open(sys.c_str(), O_CREAT | O_EXCL, 0600, 1);
  existed_ = false;
  if (sem == SEM_FAILED && errno == EEXIST) {
    existed_ = true;
    sem = ::sem_open(sys.c_str(), 0);
  }
  if (sem == SEM_FAILED) {
    error_ = errno;
    return false;
  }
  error_ = 0;
  handle_ = sem;
  return true;
}

void NamedMutex::close() {
  if (handle_ != nullptr) ::sem_close(static_cast<sem_t*>(handle_));
  handle_ = nullptr;
}

bool NamedMutex::try_lock() { return handle_ != nullptr && ::sem_trywait(static_cast<sem_t*>(handle_)) == 0; }

// A semaphore has no owner: call this only after a successful try_lock(), or the count rises to 2
// and lets two holders in.
void NamedMutex::unlock() {
  if (handle_ != nullptr) ::sem_post(static_cast<sem_t*>(handle_));
}

void NamedMutex::remove(const std::string& name) { ::sem_unlink(system_name(name).c_str()); }

}  // namespace platform
