#pragma once

#include "Export.h"
#include "NeedsCxx17.h"

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Where paths pass from one stage of the search to the next. A take from an
// empty exchange gives the empty string, which marks the end.
class VESSRIN_API IExchange {
public:
    virtual ~IExchange() {}
    virtual void save(std::string) = 0;
    virtual std::string get() = 0;
    virtual bool hasmore() = 0;

    // Adds every path of `paths`, in order, and leaves it empty: the finder
    // saves a directory's paths so, at one meeting with the workers.
    virtual void saveAll(std::vector<std::string>& paths)
    {
        for (auto& path : paths)
            save(std::move(path));
        paths.clear();
    }

    // saveAll, when that costs no wait for another thread that holds the
    // exchange meanwhile; false, with `paths` left as they were, when it
    // would. The finder then saves them with the next directory's rather
    // than sleep while the workers take.
    virtual bool trySaveAll(std::vector<std::string>& paths)
    {
        saveAll(paths);
        return true;
    }
    // How many paths are still to be taken, so that the worker pool starts
    // no more workers than there is work; an exchange that is being filled,
    // or cannot tell, says it has no limit.
    virtual std::size_t pending() { return std::numeric_limits<std::size_t>::max(); }

    // Takes the oldest paths into `paths` (emptied first): up to `count`,
    // and no more than a fair part of what waits for each of `takers`
    // threads taking at once. While the exchange is being filled (between
    // beginFilling and endFilling) it waits for a path rather than report
    // the end. True when it took any; false means the end. The workers take
    // their paths so, meeting at the exchange's lock less often.
    virtual bool getSome(std::size_t count, std::size_t takers, std::vector<std::string>& paths)
    {
        (void)takers;
        paths.clear();
        while (paths.size() < count) {
            std::string path = get();
            if (path.empty())
                break;
            paths.push_back(std::move(path));
        }
        return !paths.empty();
    }

    // An exchange that cannot wait is never being filled: its takes report
    // the end as soon as it is empty, so it is filled before anyone takes.
    virtual void beginFilling() {}
    virtual void endFilling() {}
};
