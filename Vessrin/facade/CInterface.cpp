// vessrin.h over the search's run object, as the facade is: every call
// catches what the search throws and answers with an errno value instead,
// since no C++ exception may reach C.
#include "vessrin.h"

#include "Exec.h"
#include "LineResults.h"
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
    vessrin::detail::LineLimits lineLimits;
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
    Run(vessrin_search& handle, SearchRun& search) : handle_(handle), search_(search) {}

    SearchRun& search() { return search_; }

    // Hands on what could not be read so far, then makes `call` (a
    // callback's call) unless the run was stopped.
    template <typename Call> void hand(Call call)
    {
        handUnreadable();
        if (!search_.stopAsked() && call() != 0)
            search_.stop();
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
};

// Runs the search as `start` starts it and tells how it ended.
template <typename Start> vessrin_end runWhole(vessrin_search& handle, Run& run, const Start& start) noexcept
{
    try {
        const SearchEnd end = start(run);
        run.handUnreadable();
        return end == SearchEnd::stopped || run.search().stopAsked() ? VESSRIN_STOPPED : VESSRIN_WHOLE;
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

// What vessrin_run, vessrin_run_lines and vessrin_run_counts share: one run
// made current, started by `start`, with the callback `start` calls.
template <typename Start> vessrin_end runWith(vessrin_search* handle, bool hasCallback, const Start& start) noexcept
{
    if (handle == nullptr)
        return VESSRIN_FAILED;
    fail(*handle, 0, "");
    if (!hasCallback) {
        fail(*handle, EINVAL, "no callback");
        return VESSRIN_FAILED;
    }
    const auto current = begin(*handle);
    if (!current)
        return VESSRIN_FAILED;
    Run run(*handle, *current);
    const vessrin_end ended = runWhole(*handle, run, start);
    end(*handle);
    // A run a callback tried to start within this one failed, and this one did not.
    if (ended != VESSRIN_FAILED)
        fail(*handle, 0, "");
    return ended;
}

} // namespace
} // namespace vessrin::detail

using vessrin::detail::FileLines;
using vessrin::detail::LineLimits;
using vessrin::detail::Run;
using vessrin::detail::SearchRun;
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
    return vessrin::detail::runWith(search, on_result != nullptr, [&](Run& run) {
        const SearchRun::OnResult each = [&](const std::string& path) {
            run.hand([&] { return on_result(context, path.c_str(), path.size()); });
        };
        return run.search().run(&each);
    });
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

int vessrin_set_line_limits(vessrin_search* search, uint64_t per_file, uint64_t line_bytes)
{
    if (search == nullptr)
        return EINVAL;
    search->lineLimits.perFile = per_file;
    search->lineLimits.lineBytes = line_bytes;
    return 0;
}

vessrin_end vessrin_run_lines(vessrin_search* search, vessrin_line_fn on_line, void* context)
{
    return vessrin::detail::runWith(search, on_line != nullptr, [&](Run& run) {
        const SearchRun::OnFile each = [&](const FileLines& file) {
            for (const auto& line : file.found.lines) {
                const auto text = file.found.text(line);
                run.hand([&] {
                    return on_line(context, file.path.c_str(), file.path.size(), line.number, line.offset, text.data(),
                                   text.size(), line.cut ? 1 : 0);
                });
            }
        };
        return run.search().runLines(search->lineLimits, each);
    });
}

vessrin_end vessrin_run_counts(vessrin_search* search, vessrin_count_fn on_count, void* context)
{
    return vessrin::detail::runWith(search, on_count != nullptr, [&](Run& run) {
        LineLimits limits = search->lineLimits;
        limits.countOnly = true;
        const SearchRun::OnFile each = [&](const FileLines& file) {
            run.hand([&] { return on_count(context, file.path.c_str(), file.path.size(), file.found.count); });
        };
        return run.search().runLines(limits, each);
    });
}

} // extern "C"
