// vessrin.h over the facade: every call catches what the facade throws and
// answers with an errno value instead, since no C++ exception may reach C.
#include "vessrin.h"

#include "Exec.h"
#include "cp.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

struct vessrin_search {
    TextSearch search;
    vessrin_unreadable_fn onUnreadable = nullptr;
    void* unreadableContext = nullptr;
    // A stop counts from the start of vessrin_run to its return, also before
    // the facade's search has begun, when the facade's own stop would be lost.
    std::atomic<bool> running{false};
    std::atomic<bool> stopAsked{false};
    int error = 0;
    std::string message;
    // What vessrin_message hands out: `message`, or a fixed text when even
    // that could not be kept.
    const char* messageText = "";
};

namespace vessrin::detail {
namespace {

// Runs a setter's step; memory that runs out is ENOMEM, and nothing is set.
template <typename Step> int setting(vessrin_search* handle, Step step) noexcept
{
    if (handle == nullptr)
        return EINVAL;
    try {
        step(handle->search);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

// The same for a setter of a string, which must be there.
template <typename Step> int setting(vessrin_search* handle, const char* text, Step step) noexcept
{
    return text == nullptr ? EINVAL : setting(handle, step);
}

void fail(vessrin_search& handle, int error, const char* message) noexcept
{
    handle.error = error;
    try {
        handle.message = message;
        handle.messageText = handle.message.c_str();
    } catch (const std::bad_alloc&) {
        handle.messageText = "out of memory";
    }
}

// The errno value a system_error carries; one of another category is EIO.
int errnoOf(const std::system_error& e)
{
    const auto& category = e.code().category();
    if (category == std::generic_category() || category == std::system_category())
        return e.code().value();
    return EIO;
}

// One run, from its start to the last callback; tells whether a callback or
// vessrin_stop ended it.
class Run {
public:
    Run(vessrin_search& handle, vessrin_result_fn onResult, void* context)
        : handle_(handle),
          onResult_(onResult),
          context_(context)
    {
    }

    SearchEnd search()
    {
        return handle_.search.searchEach([this](const std::string& path) { handOn(path); });
    }

    bool stopped() const { return stopped_ || handle_.stopAsked; }

    // What could not be read and is still kept: handed on unless the run was
    // stopped, and dropped either way, so that the next run starts with none.
    void handUnreadable()
    {
        Unreadable place;
        while (handle_.search.getUnreadable(place) == TextSearch::Take::taken)
            if (!stopped() && handle_.onUnreadable != nullptr &&
                handle_.onUnreadable(handle_.unreadableContext, place.path.c_str(), place.path.size(),
                                     place.reason.value()) != 0)
                stop();
    }

private:
    void handOn(const std::string& path)
    {
        handUnreadable();
        if (!stopped() && onResult_(context_, path.c_str(), path.size()) != 0)
            stop();
        // A stop that came before the facade's search began is made here.
        if (stopped())
            handle_.search.stop();
    }

    void stop()
    {
        stopped_ = true;
        handle_.search.stop();
    }

    vessrin_search& handle_;
    vessrin_result_fn onResult_;
    void* context_;
    bool stopped_ = false;
};

vessrin_end runWhole(vessrin_search& handle, Run& run) noexcept
{
    try {
        const SearchEnd end = run.search();
        run.handUnreadable();
        return end == SearchEnd::stopped || run.stopped() ? VESSRIN_STOPPED : VESSRIN_WHOLE;
    } catch (const std::invalid_argument& e) {
        fail(handle, EINVAL, e.what());
    } catch (const std::system_error& e) {
        fail(handle, errnoOf(e), e.what());
    } catch (const std::bad_alloc&) {
        fail(handle, ENOMEM, "out of memory");
    } catch (const std::exception& e) {
        fail(handle, EIO, e.what());
    }
    try {
        run.handUnreadable();
    } catch (const std::exception&) {
        // Already failed: what could not be read is the lesser news.
    }
    return VESSRIN_FAILED;
}

} // namespace
} // namespace vessrin::detail

using vessrin::detail::setting;

extern "C" {

vessrin_search* vessrin_new(void)
{
    return new (std::nothrow) vessrin_search;
}

void vessrin_free(vessrin_search* search)
{
    delete search;
}

int vessrin_set_root(vessrin_search* search, const char* root)
{
    return setting(search, root, [&](TextSearch& s) { s.setRootQuietly(root); });
}

int vessrin_add_pattern(vessrin_search* search, const char* pattern)
{
    return setting(search, pattern, [&](TextSearch& s) { s.addFilePatterns(pattern); });
}

int vessrin_add_patterns(vessrin_search* search, const char* list)
{
    return setting(search, list, [&](TextSearch& s) {
        for (auto& pattern : cli::getFilePatterns(list))
            s.addFilePatterns(std::move(pattern));
    });
}

int vessrin_add_excluded_directory(vessrin_search* search, const char* pattern)
{
    return setting(search, pattern, [&](TextSearch& s) { s.addExcludedDirectory(pattern); });
}

int vessrin_set_recursive(vessrin_search* search, int recursive)
{
    return setting(search, [&](TextSearch& s) { s.setRecur(recursive != 0); });
}

int vessrin_set_ignore_case(vessrin_search* search, int ignore_case)
{
    return setting(search, [&](TextSearch& s) { s.setIgnoreCase(ignore_case != 0); });
}

int vessrin_set_text(vessrin_search* search, const char* text, size_t length)
{
    if (text == nullptr && length == 0)
        text = "";
    return setting(search, text, [&](TextSearch& s) { s.setSearchPatterns(std::string(text, length)); });
}

int vessrin_set_threads(vessrin_search* search, int threads)
{
    return setting(search, [&](TextSearch& s) { s.setThreadCount(threads); });
}

int vessrin_on_unreadable(vessrin_search* search, vessrin_unreadable_fn on_unreadable, void* context)
{
    if (search == nullptr)
        return EINVAL;
    search->onUnreadable = on_unreadable;
    search->unreadableContext = context;
    return 0;
}

vessrin_end vessrin_run(vessrin_search* search, vessrin_result_fn on_result, void* context)
{
    if (search == nullptr)
        return VESSRIN_FAILED;
    vessrin::detail::fail(*search, 0, "");
    if (on_result == nullptr) {
        vessrin::detail::fail(*search, EINVAL, "no result callback");
        return VESSRIN_FAILED;
    }
    search->stopAsked = false;
    search->running = true;
    vessrin::detail::Run run(*search, on_result, context);
    const vessrin_end end = search->stopAsked ? VESSRIN_STOPPED : vessrin::detail::runWhole(*search, run);
    search->running = false;
    search->stopAsked = false;
    return end;
}

void vessrin_stop(vessrin_search* search)
{
    if (search == nullptr || !search->running)
        return;
    search->stopAsked = true;
    search->search.stop();
}

int vessrin_error(const vessrin_search* search)
{
    return search == nullptr ? EINVAL : search->error;
}

const char* vessrin_message(const vessrin_search* search)
{
    return search == nullptr ? "no search" : search->messageText;
}

} // extern "C"
