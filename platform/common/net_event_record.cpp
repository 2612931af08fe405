/*
 * Keeps a connection's state and the events waiting to be enumerated. Connect outcomes, closes and
 * reposted reads pass through one mask check, and their result tells the caller whether to wake
 * waiters. Taking the events empties the pending set but leaves the mask and the connection state
 * alone.
 */
#include "platform/common/net_event_record.h"

#include "platform/winsock_error.h"

namespace platform {

// The one member of the socket that is nothing but the record's rule, the same on every system.
void NetEventSocket::repost_read() {
  std::lock_guard lock(mutex_);
  signal_locked(record_->repost_read());  // nothing without a live connection
}

// Clears the mask too, so nothing is recorded until events are selected again.
void NetEventRecord::restart(Start start) {
  mask_ = 0;
  connecting_ = false;
  connected_ = start == Start::Connected;
  close_recorded_ = false;
  connection_error_ = 0;
  pending_ = NetworkEvents{};
}

int NetEventRecord::connect_refusal() const {
  if (connected_) return wsa::kEISCONN;
  if (connecting_) return wsa::kEALREADY;
  return 0;
}

bool NetEventRecord::record(int bit, int error) {
  const unsigned event = 1u << bit;
  if ((mask_ & event) == 0) return false;
  // An event that repeats before it is taken keeps one bit and the latest code.
  pending_.events |= event;
  pending_.error[bit] = error;
  return true;
}

bool NetEventRecord::connect_outcome(int error) {
  connecting_ = false;
  if (error == 0) {
    connected_ = true;
    // A new connection must not inherit the previous one's close or saved error, or it would never
    // count as live.
    close_recorded_ = false;
    connection_error_ = 0;
  }
  return record(net_event::kConnectBit, error);
}

bool NetEventRecord::close(int error) {
  if (!live()) return false;
  // Set even when the close event is not selected, so a later close or abort is not recorded
  // either.
  close_recorded_ = true;
  // After a read saw 10054, close(0) reports 10054; a saved time-out, 10060, comes out as 10053.
  return record(net_event::kCloseBit, close_code(error != 0 ? error : connection_error_));
}

bool NetEventRecord::abort() {
  if (!live()) return false;
  close_recorded_ = true;
  return record(net_event::kCloseBit, wsa::kECONNABORTED);
}

bool NetEventRecord::repost_read() { return live() && record(net_event::kReadBit, 0); }

void NetEventRecord::connection_error(int winsock_error) {
  switch (winsock_error) {
    case wsa::kECONNRESET:
    case wsa::kECONNABORTED:
    case wsa::kENETDOWN:
    case wsa::kENETUNREACH:
    case wsa::kEHOSTUNREACH:
    case wsa::kETIMEDOUT:
      // The first error stays, since later ones may only follow from it.
      if (connection_error_ == 0) connection_error_ = winsock_error;
      break;
    default: break;
  }
}

NetworkEvents NetEventRecord::take() {
  const NetworkEvents taken = pending_;
  pending_ = NetworkEvents{};
  return taken;
}

int NetEventRecord::close_code(int winsock_error) {
  switch (winsock_error) {
    case wsa::kNoError: return wsa::kNoError;
    case wsa::kECONNRESET: return wsa::kECONNRESET;
    case wsa::kENETDOWN:
    case wsa::kENETUNREACH:
    case wsa::kEHOSTUNREACH: return wsa::kENETDOWN;
    default: return wsa::kECONNABORTED;
  }
}

}  // namespace platform
