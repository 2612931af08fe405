// The rules of the network-event record that both forms of the event-select socket share: the
// connection's states, the code of a close, and that the close is the connection's last event.
#include "platform/common/net_event_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/winsock_error.h"

namespace {

namespace ne = platform::net_event;
namespace wsa = platform::wsa;
using platform::NetEventRecord;

NetEventRecord connected_record(unsigned mask = ne::kAll) {
  NetEventRecord record;
  record.restart(NetEventRecord::Start::Connected);
  record.select(mask);
  return record;
}

TEST(NetEventRecord, ConnectionStatesDecideWhatAConnectGets) {
  NetEventRecord record;
  record.restart(NetEventRecord::Start::Unconnected);
  record.select(ne::kAll);
  EXPECT_EQ(record.connect_refusal(), 0);
  record.connect_started();
  EXPECT_EQ(record.connect_refusal(), wsa::kEALREADY);

  // A refused attempt leaves the socket free for another one, and nothing after it is recorded.
  EXPECT_TRUE(record.connect_outcome(wsa::kECONNREFUSED));
  EXPECT_EQ(record.connect_refusal(), 0);
  EXPECT_FALSE(record.live());
  EXPECT_FALSE(record.repost_read());
  const platform::NetworkEvents refused = record.take();
  EXPECT_EQ(refused.events, ne::kConnect);
  EXPECT_EQ(refused.error[ne::kConnectBit], wsa::kECONNREFUSED);

  record.connect_started();
  EXPECT_TRUE(record.connect_outcome(0));
  EXPECT_EQ(record.connect_refusal(), wsa::kEISCONN);
  EXPECT_TRUE(record.live());

  // A restart forgets the connection, the mask and whatever waits.
  EXPECT_TRUE(record.repost_read());
  record.restart(NetEventRecord::Start::Unconnected);
  EXPECT_FALSE(record.waiting());
  EXPECT_EQ(record.connect_refusal(), 0);
  record.restart(NetEventRecord::Start::Connected);
  EXPECT_FALSE(record.repost_read()) << "nothing is selected after a restart";
}

TEST(NetEventRecord, CloseCodeFollowsTheSystemsCodeOrTheFirstErrorOfAReadOrSend) {
  struct Case {
    std::vector<int> seen_by_transfers;  // errors of reads and sends before the close
    int system_code;                     // the system's code for the close itself
    int recorded;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{}, wsa::kECONNRESET, wsa::kECONNRESET},
      {{}, wsa::kENETDOWN, wsa::kENETDOWN},
      {{}, wsa::kENETUNREACH, wsa::kENETDOWN},
      {{}, wsa::kEHOSTUNREACH, wsa::kENETDOWN},
      {{}, wsa::kETIMEDOUT, wsa::kECONNABORTED},
      {{}, wsa::kECONNABORTED, wsa::kECONNABORTED},
      {{wsa::kECONNRESET}, 0, wsa::kECONNRESET},
      {{wsa::kETIMEDOUT, wsa::kECONNRESET}, 0, wsa::kECONNABORTED},  // the first one counts
      {{wsa::kEWOULDBLOCK, wsa::kEINVAL}, 0, 0},                     // not the connection's end
      {{wsa::kECONNRESET}, wsa::kEHOSTUNREACH, wsa::kENETDOWN},      // the system's own code wins
  };
  for (const Case& c : cases) {
    NetEventRecord record = connected_record();
    for (int error : c.seen_by_transfers) record.connection_error(error);
    EXPECT_TRUE(record.close(c.system_code));
    const platform::NetworkEvents events = record.take();
    EXPECT_EQ(events.events, ne::kClose);
    EXPECT_EQ(events.error[ne::kCloseBit], c.recorded) << "system code " << c.system_code;
  }
}

TEST(NetEventRecord, TheCloseIsRecordedOnceAndIsTheLastEvent) {
  NetEventRecord closed = connected_record();
  EXPECT_TRUE(closed.close(wsa::kECONNRESET));
  EXPECT_FALSE(closed.close(0));
  EXPECT_FALSE(closed.abort()) << "an abort after the peer's close keeps the peer's code";
  EXPECT_FALSE(closed.repost_read());
  EXPECT_EQ(closed.take().error[ne::kCloseBit], wsa::kECONNRESET);
  EXPECT_FALSE(closed.waiting());

  NetEventRecord aborted = connected_record();
  EXPECT_TRUE(aborted.abort());
  EXPECT_FALSE(aborted.close(wsa::kECONNRESET));
  EXPECT_EQ(aborted.take().error[ne::kCloseBit], wsa::kECONNABORTED);

  // Unselected, the close is not recorded, but the connection has ended all the same.
  NetEventRecord unselected = connected_record(ne::kRead);
  EXPECT_FALSE(unselected.close(0));
  EXPECT_FALSE(unselected.live());
  EXPECT_FALSE(unselected.repost_read());
}

TEST(NetEventRecord, OnlySelectedEventsAreRecordedAndTakingForgetsThem) {
  NetEventRecord record = connected_record(ne::kRead | ne::kClose);
  EXPECT_FALSE(record.record(ne::kWriteBit, 0));
  EXPECT_FALSE(record.waiting());
  EXPECT_TRUE(record.record(ne::kReadBit, wsa::kENETDOWN));
  const platform::NetworkEvents events = record.take();
  EXPECT_EQ(events.events, ne::kRead);
  EXPECT_EQ(events.error[ne::kReadBit], wsa::kENETDOWN);
  EXPECT_FALSE(record.waiting());
  EXPECT_EQ(record.take().events, 0u);
}

}  // namespace
