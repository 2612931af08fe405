/* A window handle that crosses library boundaries: a record whose first two members are the
 * ways to deliver a message to the window. `send` delivers it and waits for the window's
 * procedure to return its result; `post` queues it and returns at once (non-zero when queued).
 * The libraries call only through these two pointers; a host supplies its own record (a Qt host
 * maps them onto its event loop) or uses a ready one that runs its procedure on a thread. */
#ifndef DT_MSG_WINDOW_H
#define DT_MSG_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MsgWindow MsgWindow;

typedef intptr_t (*MsgWindowSendFn)(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam);
typedef int (*MsgWindowPostFn)(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam);

struct MsgWindow {
  MsgWindowSendFn send;
  MsgWindowPostFn post;
};

/* The handle type of the interfaces: a pointer to such a record, or null for no window. */
typedef MsgWindow* HMSGWND;

/* A host's window procedure, as the ready implementation calls it. */
typedef intptr_t (*MsgWindowProc)(void* user, unsigned int message, uintptr_t wparam, intptr_t lparam);

#ifdef __cplusplus
}
#endif

#endif /* DT_MSG_WINDOW_H */
