#pragma once

#include "Export.h"
#include "NeedsCxx17.h"

#include "BlockingQueue.h"
#include "IExchange.h"

#include <chrono>
#include <string>
#include <vector>

// The exchange of the search: paths in a guarded queue.
class VESSRIN_API FileResultQueue : public IExchange {
public:
    FileResultQueue();
    // A queue whose lock is held briefly each time (see BlockingQueue).
    explicit FileResultQueue(CheckedMutex::Holds holds);
    // A queue already holding the paths that a listing of `_root` finds.
    FileResultQueue(std::string _root, std::vector<std::string> _patterns, bool _doRecur);
    virtual ~FileResultQueue();

    void save(std::string _input) override;
    void saveAll(std::vector<std::string>& paths) override;
    bool trySaveAll(std::vector<std::string>& paths) override;
    std::string get() override;
    bool hasmore() override;
    std::size_t pending() override;
    bool getSome(std::size_t count, std::size_t takers, std::vector<std::string>& paths) override;
    // Takes every path there is, as getSome does for a single taker, and
    // first lets them gather for `settle` when none is there yet (see
    // BlockingQueue::deQSome).
    bool gather(std::vector<std::string>& paths, std::chrono::microseconds settle);
    void beginFilling() override;
    void endFilling() override;
    // Drops every path it holds.
    void clear();
    int queueSize();

private:
    BlockingQueue<std::string> fileResult;
};
