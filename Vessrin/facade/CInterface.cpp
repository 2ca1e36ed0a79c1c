// vessrin.h over the search's run object, as the facade is: every call
// catches what the search throws and answers with an errno value instead,
// since no C++ exception may reach C.
#include "vessrin.h"

#include "Exec.h"
#include "SearchRun.h"
#include "SearchSettings.h"
#include "ThreadSafety.h"
#include "Unreadable.h"
#include "cp.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

struct vessrin_search {
    vessrin::detail::SearchSettings settings;
    vessrin_unreadable_fn onUnreadable = nullptr;
    void* unreadableContext = nullptr;
    // The run that goes on, made before vessrin_run starts it: a stop that
    // meets it counts, also before its threads have begun.
    CheckedMutex runs;
    std::shared_ptr<vessrin::detail::SearchRun> current VESSRIN_GUARDED_BY(runs);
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
        step(handle->settings);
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

// One run, from its start to the last callback; a callback's non-zero
// return stops it.
class Run {
public:
    Run(vessrin_search& handle, SearchRun& search, vessrin_result_fn onResult, void* context)
        : handle_(handle),
          search_(search),
          onResult_(onResult),
          context_(context)
    {
    }

    SearchEnd run()
    {
        const SearchRun::OnResult handOn = [this](const std::string& path) {
            handUnreadable();
            if (!search_.stopAsked() && onResult_(context_, path.c_str(), path.size()) != 0)
                search_.stop();
        };
        return search_.run(&handOn);
    }

    // What could not be read and is still kept: handed on unless the run was
    // stopped.
    void handUnreadable()
    {
        Unreadable place;
        while (!search_.stopAsked() && handle_.onUnreadable != nullptr && search_.takeUnreadable(place))
            if (handle_.onUnreadable(handle_.unreadableContext, place.path.c_str(), place.path.size(),
                                     place.reason.value()) != 0)
                search_.stop();
    }

private:
    vessrin_search& handle_;
    SearchRun& search_;
    vessrin_result_fn onResult_;
    void* context_;
};

vessrin_end runWhole(vessrin_search& handle, Run& run, SearchRun& search) noexcept
{
    try {
        const SearchEnd end = run.run();
        run.handUnreadable();
        return end == SearchEnd::stopped || search.stopAsked() ? VESSRIN_STOPPED : VESSRIN_WHOLE;
    } catch (const std::invalid_argument& e) {
        fail(handle, EINVAL, e.what());
    } catch (const std::system_error& e) {
        fail(handle, errnoOf(e), e.what());
    } catch (const std::bad_alloc& e) {
        fail(handle, ENOMEM, e.what());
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

// The run vessrin_run starts, made current; null, with the failure said,
// when none can be.
std::shared_ptr<SearchRun> begin(vessrin_search& handle) noexcept
{
    try {
        auto search = SearchRun::make(handle.settings);
        CheckedLock lock(handle.runs);
        if (handle.current) {
            fail(handle, EBUSY, "a run goes on already on this search");
            return nullptr;
        }
        handle.current = search;
        return search;
    } catch (const std::bad_alloc& e) {
        fail(handle, ENOMEM, e.what());
    }
    return nullptr;
}

void end(vessrin_search& handle) noexcept
{
    CheckedLock lock(handle.runs);
    handle.current.reset();
}

} // namespace
} // namespace vessrin::detail

using vessrin::detail::SearchSettings;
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
    return setting(search, root, [&](SearchSettings& s) { s.root = root; });
}

int vessrin_add_pattern(vessrin_search* search, const char* pattern)
{
    return setting(search, pattern, [&](SearchSettings& s) { s.filePatterns.emplace_back(pattern); });
}

int vessrin_add_patterns(vessrin_search* search, const char* list)
{
    return setting(search, list, [&](SearchSettings& s) {
        for (auto& pattern : cli::getFilePatterns(list))
            s.filePatterns.push_back(std::move(pattern));
    });
}

int vessrin_add_excluded_directory(vessrin_search* search, const char* pattern)
{
    return setting(search, pattern, [&](SearchSettings& s) { s.excludedDirectories.emplace_back(pattern); });
}

int vessrin_set_recursive(vessrin_search* search, int recursive)
{
    return setting(search, [&](SearchSettings& s) { s.recur = recursive != 0; });
}

int vessrin_set_ignore_case(vessrin_search* search, int ignore_case)
{
    return setting(search, [&](SearchSettings& s) { s.ignoreCase = ignore_case != 0; });
}

int vessrin_set_text(vessrin_search* search, const char* text, size_t length)
{
    if (text == nullptr && length == 0)
        text = "";
    return setting(search, text, [&](SearchSettings& s) { s.text.assign(text, length); });
}

int vessrin_set_threads(vessrin_search* search, int threads)
{
    return setting(search, [&](SearchSettings& s) { s.threads = threads; });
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
    const auto current = vessrin::detail::begin(*search);
    if (!current)
        return VESSRIN_FAILED;
    vessrin::detail::Run run(*search, *current, on_result, context);
    const vessrin_end end = vessrin::detail::runWhole(*search, run, *current);
    vessrin::detail::end(*search);
    // A run a callback tried to start within this one failed, and this one did not.
    if (end != VESSRIN_FAILED)
        vessrin::detail::fail(*search, 0, "");
    return end;
}

void vessrin_stop(vessrin_search* search)
{
    if (search == nullptr)
        return;
    CheckedLock lock(search->runs);
    if (search->current)
        search->current->stop();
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
