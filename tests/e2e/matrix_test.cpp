// The matrix misses no fault: each fault the simulated device knows is met by at least one
// client's table, or is named here with the reason no client meets it.
#include <algorithm>
#include <map>
#include <set>

#include "tests/e2e/fault_support.h"

namespace {

// Faults no client of this matrix meets, and why.
const std::map<std::string, std::string> kNotMet = {};

TEST(FaultMatrix, EveryKnownFaultIsMetOrExplained) {
  std::set<std::string> covered;
  for (const auto& list : {faults::channel_faults(), faults::upload_faults(), faults::update_type2_faults(),
                           faults::update_type1_faults(), faults::upgrade_faults()})
    covered.insert(list.begin(), list.end());
  for (const devsim::Fault& f : devsim::known_faults()) {
    const std::string name(f.name);
    const bool met = covered.count(name) != 0;
    EXPECT_TRUE(met || kNotMet.count(name) != 0) << name << " is met by no client";
    EXPECT_FALSE(met && kNotMet.count(name) != 0) << name << " is both met and explained away";
  }
}

}  // namespace
