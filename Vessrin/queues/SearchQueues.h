#pragma once

// The two queues of one search, each named by its role. Both are the
// exchange the stages meet at (FileResultQueue, an IExchange); they differ in
// who fills them and who takes from them.

#include "FileResultQueue.h"

namespace vessrin::detail {

// The paths listed: one finder fills it (saveAll, between beginFilling and
// endFilling) while many workers each take a share at a time (getSome),
// waiting for more while it is being filled.
class ListedPaths : public FileResultQueue {};

// The paths found: many workers save one at a time (save) and one thread
// takes all there are at once (gather, or get one), so that every hold of
// its lock is brief.
class FoundPaths : public FileResultQueue {
public:
    FoundPaths() : FileResultQueue(CheckedMutex::Holds::brief) {}
};

} // namespace vessrin::detail
