// How long the engine waits for each of its locks before it gives the operation up (the
// operation then reports that its lock was not obtained, and changes nothing).
#pragma once

#include <chrono>

namespace lock_bound {

inline constexpr std::chrono::milliseconds kState{5000};     // the client's state word
inline constexpr std::chrono::milliseconds kQueue{5000};     // the in-queue of received packets
inline constexpr std::chrono::milliseconds kSend{10000};     // the transmit mutex: one send at a time
inline constexpr std::chrono::milliseconds kDeliver{10000};  // the delivery of a code vs SetNotifyTargets

}  // namespace lock_bound
