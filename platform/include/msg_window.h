/* A window handle that crosses library boundaries. On Windows it is a window (HWND). Elsewhere
 * it is a record whose first two members are the ways to deliver a message to the window: `send`
 * delivers it and waits for the window's procedure to return its result; `post` queues it and
 * returns at once (non-zero when queued). The libraries call only through these two pointers; a
 * host supplies its own record (a Qt host maps them onto its event loop) or uses a ready one that
 * runs its procedure on a thread. */
#ifndef DT_MSG_WINDOW_H
#define DT_MSG_WINDOW_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
/* On Windows the handle is a real window: the libraries notify it with SendMessage and
 * PostMessage, and a host passes any window of its own. */
#  include <windows.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32

typedef HWND HMSGWND;

static inline intptr_t MsgWindowSend(HMSGWND window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return (intptr_t)SendMessageW(window, message, (WPARAM)wparam, (LPARAM)lparam);
}
static inline int MsgWindowPost(HMSGWND window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return PostMessageW(window, message, (WPARAM)wparam, (LPARAM)lparam) ? 1 : 0;
}

#else

typedef struct MsgWindow MsgWindow;

typedef intptr_t (*MsgWindowSendFn)(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam);
typedef int (*MsgWindowPostFn)(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam);

struct MsgWindow {
  MsgWindowSendFn send;
  MsgWindowPostFn post;
};

/* The handle type of the interfaces: a pointer to such a record, or null for no window. */
typedef MsgWindow* HMSGWND;

/* Delivery through the record, under the same names as on Windows. A record without the way
 * asked for takes nothing: 0. */
static inline intptr_t MsgWindowSend(HMSGWND window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return window->send != NULL ? window->send(window, message, wparam, lparam) : 0;
}
static inline int MsgWindowPost(HMSGWND window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return window->post != NULL ? window->post(window, message, wparam, lparam) : 0;
}

#endif

/* A host's window procedure, as the ready implementation calls it. */
typedef intptr_t (*MsgWindowProc)(void* user, unsigned int message, uintptr_t wparam, intptr_t lparam);

#ifdef __cplusplus
}
#endif

#endif /* DT_MSG_WINDOW_H */
