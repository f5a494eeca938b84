#pragma once
// The one object store and edge of the test program, started before the first case and stopped
// after the last.

#include <string>

#include "objectstore/ceph_store.h"

namespace qm::test {

// The running store, or nullptr with `reason` saying why the cases skip.
CephStore* sharedStore(std::string& reason);

}  // namespace qm::test
