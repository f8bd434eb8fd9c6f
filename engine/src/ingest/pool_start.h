// Starting the worker pool before the process runs short of memory.
#pragma once

namespace vorn::ingest {

// Starts every thread of the worker pool and has each of them, and the caller, allocate its
// thread-local data (the C++ runtime's exception state, this library's own). The C library
// allocates a loaded module's thread-local data on a thread's first use and aborts the process
// when that allocation fails, so a pool thread started or first throwing during an ingestion
// that runs out of memory would take the process down instead of failing the ingestion. Runs
// once per process; later calls return at once.
void start_pool();

// Whether start_pool has run and brought every pool thread up with its thread-local data, so
// that work handed to the pool cannot be the first use of that data on any of its threads.
bool pool_ready();

}  // namespace vorn::ingest
