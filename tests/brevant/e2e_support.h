// The update library's end-to-end helpers live in tests/common, shared with the load and
// secrets tests.
#pragma once
#include "../common/e2e_support.h"
