// Inside the core: the notice that current values changed. Every write of the archive in any
// program of the installation moves a counter in the run folder ("<home>/run/current.seq",
// shared memory through the file's mapping), so that a program following current values reads
// them again only when the counter moved.
#pragma once

#include <cstdint>

namespace vcore::archive {

// Moves the counter (after values or deletes were written).
void NoteCurrentChanged();
// The counter, or 0 when the run folder cannot be used.
uint64_t CurrentSequence();

}  // namespace vcore::archive
