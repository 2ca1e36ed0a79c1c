#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Where paths pass from one stage of the search to the next. A take from an
// empty exchange gives the empty string, which marks the end.
class IExchange {
public:
    virtual ~IExchange() {}
    virtual void save(std::string) = 0;
    virtual std::string get() = 0;
    virtual bool hasmore() = 0;

    // How many paths wait to be taken, so that the worker pool starts no
    // more workers than there is work; an exchange that cannot tell says
    // it has no limit.
    virtual std::size_t pending() { return std::numeric_limits<std::size_t>::max(); }

    // Takes up to `count` paths, oldest first, into `paths` (emptied first);
    // none once the exchange is empty. The workers take their paths in such
    // batches, so that they meet at the exchange's lock less often.
    virtual void getSome(std::size_t count, std::vector<std::string>& paths)
    {
        paths.clear();
        while (paths.size() < count) {
            std::string path = get();
            if (path.empty())
                break;
            paths.push_back(std::move(path));
        }
    }
};
