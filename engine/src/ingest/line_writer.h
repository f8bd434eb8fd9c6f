// A batch's raw-log lines written by a pool task while the caller merges the next batch.
#pragma once

#include <utility>

#include "core/error.h"
#include "ingest/batch_engine.h"
#include "ingest/parallel_for.h"

namespace vorn::ingest {

// `finish` waits for the lines started last and gives their write's status: the next batch
// calls it before it reserves lines or reuses the buffers the lines point into, and the end of
// the input before it finalises. A scope that ends otherwise waits too; only the lines of an
// ingestion that failed or stopped can still be in flight then, and their failure goes with it.
class LineWriter {
 public:
  LineWriter() = default;
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter() { const WaitAtExit wait{task_}; }

  void start(BatchApplier::PendingLines lines) {
    if (lines.log == nullptr) return;
    task_.run([this, lines = std::move(lines)] { status_ = lines.write(); });
  }
  Status finish() {
    task_.wait();
    return std::exchange(status_, Status{});
  }

 private:
  PoolTask task_;
  Status status_;
};

}  // namespace vorn::ingest
