// The record of a NetEventSocket's network events, apart from how the system reports them: the
// state of the connection as the events tell it, the mask of what is recorded, the events that
// wait for enumeration with their Winsock codes, and the rules of when an event is recorded.
// The socket's body turns what its system reports into calls of this record, under the socket's
// lock, and wakes its waiters whenever a call says that an event was recorded.
#pragma once

#include "platform/net_event_socket.h"

namespace platform {

class NetEventRecord {
 public:
  // The connection a socket starts its record with.
  enum class Start { Unconnected, Connected };

  // Forgets everything: nothing selected, nothing recorded, the connection as given.
  void restart(Start start);

  // Records the events of the mask (outside net_event::kAll nothing is recorded).
  void select(unsigned mask) { mask_ = mask & net_event::kAll; }
  // Whether any of the events is selected.
  bool selected(unsigned events) const { return (mask_ & events) != 0; }

  // What a connect call gets when the state alone decides: 10056 when connected, 10037 while
  // an attempt is under way, 0 when an attempt may start.
  int connect_refusal() const;
  void connect_started() { connecting_ = true; }
  bool connecting() const { return connecting_; }
  // Connected, and the end of the connection not recorded yet: the only state in which reads,
  // writes and the close are recorded.
  bool live() const { return connected_ && !close_recorded_; }

  // Each of the following returns true when it recorded an event (the waiters are to wake).

  // Records one event with its code, if it is selected.
  bool record(int bit, int error);
  // The outcome of a connection attempt: 0 connects.
  bool connect_outcome(int error);
  // The end of the connection, once: `error` is the system's code for it (0 for a plain close,
  // which then takes the reset or abort a read or send saw, if any), reported as one of the four
  // codes of a close (close_code).
  bool close(int error);
  // Gives up the connection from this side: the close is recorded with 10053 unless a close has
  // been recorded already.
  bool abort();
  // FD_READ again for a reader that still holds input of its own, while the connection is live.
  bool repost_read();

  // Keeps the first error of a read or send that ends the connection (a reset, an abort, the
  // network gone, a time-out), for the code of the close; any other error is ignored.
  void connection_error(int winsock_error);

  // The events recorded so far, forgotten here.
  NetworkEvents take();
  bool waiting() const { return pending_.events != 0; }

  // The outcome of a close as the event-select interface reports it: 0, 10054, 10050 or 10053.
  static int close_code(int winsock_error);

 private:
  unsigned mask_ = 0;
  bool connecting_ = false;
  bool connected_ = false;
  bool close_recorded_ = false;
  int connection_error_ = 0;
  NetworkEvents pending_;
};

}  // namespace platform
