/*
 * Blocks opens or reads inside chosen directories in the kernel until a test releases them, using
 * a fanotify group and one background thread. The thread in serve queues the descriptor of a
 * matching event in held_, and answerHeld replies to the queue, oldest first, while opened_ is
 * below limit_. Tests raise the limit from their own thread, so after construction the limit,
 * count and queue are used under mutex_, and changed_ wakes tests waiting for the queue to grow. A
 * byte in the pipe ends the thread.
 */
#include "OpenGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace testsupport {

namespace {

// The opener stays blocked until this reply, which names the event by its descriptor. The
// descriptor belongs to this process, so it is closed after the reply or it would leak.
void answer(int fanotify, int fd)
{
    fanotify_response response{};
    response.fd = fd;
    response.response = FAN_ALLOW;
    (void)!::write(fanotify, &response, sizeof response);
    ::close(fd);
}

} // namespace

std::unique_ptr<OpenGate> OpenGate::over(const std::vector<std::string>& directories, Kind kind, std::size_t allowed,
                                         std::string& why)
{
    const int fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fanotify < 0) {
        why = std::string("fanotify permission events are not available: ") + std::strerror(errno);
        return nullptr;
    }
    // The marks sit on the directories, so events must be requested for their children, and opens
    // of directories are reported only with FAN_ONDIR.
    const auto mask = (kind == Kind::reads ? FAN_ACCESS_PERM : FAN_OPEN_PERM) | FAN_EVENT_ON_CHILD |
                      (kind == Kind::directories ? FAN_ONDIR : 0);
    std::vector<unsigned long long> inodes;
    for (const auto& directory : directories) {
        struct stat marked {};
        if (::stat(directory.c_str(), &marked) != 0 ||
            ::fanotify_mark(fanotify, FAN_MARK_ADD, mask, AT_FDCWD, directory.c_str()) != 0) {
            why = "fanotify cannot watch " + directory + ": " + std::strerror(errno);
            ::close(fanotify);
            return nullptr;
        }
        inodes.push_back(marked.st_ino);
    }
    return std::unique_ptr<OpenGate>(new OpenGate(fanotify, kind, allowed, std::move(inodes)));
}

OpenGate::OpenGate(int fanotify, Kind kind, std::size_t allowed, std::vector<unsigned long long> markedInodes)
    : fanotify_(fanotify),
      wake_{-1, -1},
      kind_(kind),
      markedInodes_(std::move(markedInodes)),
      limit_(allowed)
{
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    server_ = std::thread(&OpenGate::serve, this);
}

OpenGate::~OpenGate()
{
    // The limit rises before the thread is stopped, so an event it still reads is answered at once
    // instead of being queued for good. Joining comes before the closes because serve polls these
    // descriptors.
    openAll();
    (void)!::write(wake_[1], "x", 1);
    server_.join();
    // Closing the group lets through whatever is still on its way.
    ::close(fanotify_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void OpenGate::allow(std::size_t total)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The limit never falls: allow(2) after allow(5) leaves it at 5.
    limit_ = std::max(limit_, total);
    answerHeld(lock);
}

void OpenGate::openAll()
{
    allow(std::numeric_limits<std::size_t>::max());
}

std::size_t OpenGate::opened()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

std::size_t OpenGate::held()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

void OpenGate::waitUntilHolding()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !held_.empty(); });
}

bool OpenGate::waitUntilHolding(std::size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_.size() >= count; });
}

// The caller must hold mutex_. With a limit of 2 and five opens, two pass and three stay queued;
// allow(3) then releases the oldest of those.
void OpenGate::answerHeld(std::unique_lock<std::mutex>&)
{
    while (!held_.empty() && opened_ < limit_) {
        answer(fanotify_, held_.front());
        held_.erase(held_.begin());
        ++opened_;
    }
    changed_.notify_all();
}

void OpenGate::serve()
{
    alignas(fanotify_event_metadata) char events[4096];
    for (;;) {
        pollfd fds[2] = {{fanotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0)
            return;
        const ssize_t got = ::read(fanotify_, events, sizeof events);
        if (got <= 0)
            continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // An event without a descriptor, such as a queue overflow, has nobody waiting for a
            // reply.
            if (event->fd < 0)
                continue;
            struct stat st {};
            const bool isDirectory = ::fstat(event->fd, &st) == 0 && S_ISDIR(st.st_mode);
            const bool marked = std::find(markedInodes_.begin(), markedInodes_.end(), st.st_ino) != markedInodes_.end();
            if (isDirectory != (kind_ == Kind::directories) || marked) {
                answer(fanotify_, event->fd);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            held_.push_back(event->fd);
            answerHeld(lock);
        }
    }
}

} // namespace testsupport
