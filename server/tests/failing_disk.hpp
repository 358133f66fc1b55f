#pragma once

// A disk that fills up or fails on demand, beneath every SQLite database this
// process opens: the system's own file layer with its writes refused, so that
// SQLite itself decides what needs writing and how a refused write ends, as
// it does on a full disk or a file system turned read-only.

#include "store/sqlite.hpp"

namespace veltrano::testing {

// While it lives, every write of a database file (the database, its
// write-ahead log and journal) fails: with "no space" for full, with an I/O
// error for io. Reads keep working. One at a time.
class FailingDisk {
  public:
    explicit FailingDisk(sqlite::StorageFault kind);
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;
};

}  // namespace veltrano::testing
