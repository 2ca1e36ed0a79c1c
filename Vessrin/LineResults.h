#pragma once

// Where the workers of a search in the line mode put each matching file's
// lines, and the facade takes them: one element a file, so that a file's
// lines come together and in order.

#include "BlockingQueue.h"
#include "LineScan.h"

#include <chrono>
#include <string>
#include <vector>

namespace vessrin::detail {

struct FileLines {
    std::string path;
    FoundLines found;
};

class LineResults {
public:
    void save(FileLines&& file) { files_.enQ(std::move(file)); }
    // Takes every file there is, as FileResultQueue::gather takes paths.
    bool gather(std::vector<FileLines>& files, std::chrono::microseconds settle)
    {
        return files_.deQ_some(files.max_size(), 1, files, settle);
    }
    void beginFilling() { files_.beginFilling(); }
    void endFilling() { files_.endFilling(); }
    void clear() { files_.clear(); }

private:
    BlockingQueue<FileLines> files_{CheckedMutex::Holds::brief};
};

} // namespace vessrin::detail
