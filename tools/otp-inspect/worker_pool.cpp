#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace otptool {

namespace {

// A worker wakes its parent after this many bytes of records: far less than
// a pipe holds, so a worker never waits on a full pipe its parent has not
// been told about. (One record, even with every value differing from the
// golden image's, is a few KiB: well within one pipe.)
constexpr size_t kTickBytes = 4096;
// A dump is tried this often before its crash is blamed on it.
constexpr int kTries = 2;

// Everything `fd` has until its end.
void ReadToEnd(int fd, std::string &out)
{
    char buf[65536];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

pid_t Wait(pid_t pid, int &status)
{
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

ImageCheck Crashed(int status)
{
    ImageCheck c;
    c.Fail(kPluginCrash, EndedWhy(status));
    return c;
}

// One image in a child process of its own, tried again once when the child
// dies on it.
ImageCheck CheckInChild(const std::function<ImageCheck(size_t)> &check, size_t index)
{
    int status = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        int p[2];
        if (pipe(p) != 0) {
            ImageCheck c;
            c.Fail(kChecked, std::string("not checked: cannot start a process for it: ") + std::strerror(errno));
            return c;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            const int err = errno;
            close(p[0]);
            close(p[1]);
            ImageCheck c;
            c.Fail(kChecked, std::string("not checked: cannot start a process for it: ") + std::strerror(err));
            return c;
        }
        if (pid == 0) {
            close(p[0]);
            std::string out;
            EncodeRecord(index, check(index), out);
            _exit(WriteAllFd(p[1], out) ? 0 : 1);
        }
        close(p[1]);
        RecordReader reader;
        std::string bytes;
        ReadToEnd(p[0], bytes);
        close(p[0]);
        Wait(pid, status);
        reader.Append(bytes.data(), bytes.size());
        size_t got = 0;
        ImageCheck c;
        bool bad = false;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && reader.Next(got, c, bad) && got == index) {
            return c;
        }
    }
    return Crashed(status);
}

[[noreturn]] void WorkerMain(const std::function<ImageCheck(size_t)> &check, bool processPerImage,
                             const std::deque<size_t> &queue, int data, int tick)
{
    std::string out;
    size_t sinceTick = 0;
    const char wake = 1;
    for (size_t index : queue) {
        out.clear();
        EncodeRecord(index, processPerImage ? CheckInChild(check, index) : check(index), out);
        if (!WriteAllFd(data, out)) {
            _exit(1);
        }
        sinceTick += out.size();
        if (sinceTick >= kTickBytes) {
            if (!WriteAllFd(tick, &wake, 1)) {
                _exit(1);
            }
            sinceTick = 0;
        }
    }
    // Closing the wake-up pipe at exit is the last wake-up.
    _exit(0);
}

} // namespace

std::string EndedWhy(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char *name = strsignal(sig);
        return "the plug-in ended its process with signal " + std::to_string(sig) +
               (name != nullptr ? std::string(" (") + name + ")" : "");
    }
    return "the plug-in ended its process with exit status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

bool RunInChild(const std::function<std::string()> &fn, std::string &out, std::string &why)
{
    std::fflush(stdout);
    std::fflush(stderr);
    int p[2];
    if (pipe(p) != 0) {
        why = std::string("cannot start a process: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("cannot start a process: ") + std::strerror(errno);
        close(p[0]);
        close(p[1]);
        return false;
    }
    if (pid == 0) {
        close(p[0]);
        _exit(WriteAllFd(p[1], fn()) ? 0 : 1);
    }
    close(p[1]);
    out.clear();
    ReadToEnd(p[0], out);
    close(p[0]);
    int status = 0;
    Wait(pid, status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = EndedWhy(status);
        return false;
    }
    return true;
}

WorkerPool::WorkerPool(size_t files, std::function<ImageCheck(size_t)> check, bool processPerImage)
    : files_(files), check_(std::move(check)), processPerImage_(processPerImage)
{
}

WorkerPool::~WorkerPool()
{
    for (Worker &w : workers_) {
        if (w.pid > 0) {
            kill(w.pid, SIGKILL);
            int status = 0;
            Wait(w.pid, status);
        }
        if (w.data >= 0) {
            close(w.data);
        }
        if (w.tick >= 0) {
            close(w.tick);
        }
    }
}

bool WorkerPool::Fork(Worker &w, std::string &why)
{
    int data[2];
    int tick[2];
    if (pipe(data) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (pipe(tick) != 0) {
        why = std::strerror(errno);
        close(data[0]);
        close(data[1]);
        return false;
    }
    // Nothing buffered may be written twice by the children.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::strerror(errno);
        for (int fd : {data[0], data[1], tick[0], tick[1]}) {
            close(fd);
        }
        return false;
    }
    if (pid == 0) {
        // Another worker's ends held open here would hide that one's end.
        for (const Worker &other : workers_) {
            for (int fd : {other.data, other.tick}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
        close(data[0]);
        close(tick[0]);
        WorkerMain(check_, processPerImage_, w.queue, data[1], tick[1]);
    }
    close(data[1]);
    close(tick[1]);
    fcntl(data[0], F_SETFL, fcntl(data[0], F_GETFL) | O_NONBLOCK);
    fcntl(tick[0], F_SETFL, fcntl(tick[0], F_GETFL) | O_NONBLOCK);
    w.pid = pid;
    w.data = data[0];
    w.tick = tick[0];
    return true;
}

size_t WorkerPool::Start(size_t jobs, std::string &why)
{
    jobs = std::min(jobs, files_);
    // Every n-th file to each of n workers; when not all n start, the ones
    // that did are stopped and the files shared again among fewer.
    for (size_t n = jobs; n > 0;) {
        workers_.assign(n, Worker());
        for (size_t i = 0; i < files_; ++i) {
            workers_[i % n].queue.push_back(i);
        }
        size_t started = 0;
        while (started < n && Fork(workers_[started], why)) {
            ++started;
        }
        if (started == n) {
            return n;
        }
        for (size_t k = 0; k < started; ++k) {
            kill(workers_[k].pid, SIGKILL);
            int status = 0;
            Wait(workers_[k].pid, status);
            close(workers_[k].data);
            close(workers_[k].tick);
        }
        workers_.clear();
        n = started;
    }
    return 0;
}

void WorkerPool::Settle(size_t index, ImageCheck c)
{
    ready_[index] = std::move(c);
}

void WorkerPool::Drain(Worker &w)
{
    char buf[65536];
    while (true) {
        const ssize_t n = read(w.data, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        w.reader.Append(buf, static_cast<size_t>(n));
    }
    size_t index = 0;
    ImageCheck c;
    bool bad = false;
    while (w.reader.Next(index, c, bad)) {
        // A worker reports its queue in order.
        if (!w.queue.empty() && w.queue.front() == index) {
            w.queue.pop_front();
            Settle(index, std::move(c));
        }
    }
    if (bad && w.pid > 0) {
        kill(w.pid, SIGKILL);
    }
}

// The worker's end: its records are all in the pipe; whatever it had not
// reported goes to a replacement, its file in hand counted as a try.
void WorkerPool::Ended(size_t k)
{
    Worker &w = workers_[k];
    // Blocking now: the pipe ends once the worker (and any child) is gone.
    fcntl(w.data, F_SETFL, fcntl(w.data, F_GETFL) & ~O_NONBLOCK);
    Drain(w);
    int status = 0;
    Wait(w.pid, status);
    close(w.data);
    close(w.tick);
    w.pid = -1;
    w.data = -1;
    w.tick = -1;
    if (w.queue.empty()) {
        return;
    }
    const size_t inHand = w.queue.front();
    if (++deaths_[inHand] >= kTries) {
        Settle(inHand, Crashed(status));
        w.queue.pop_front();
        if (w.queue.empty()) {
            return;
        }
    }
    std::string why;
    if (!Fork(w, why)) {
        for (size_t i : w.queue) {
            ImageCheck c;
            c.Fail(kChecked, "not checked: its worker process ended (" + EndedWhy(status) +
                                 ") and no other could be started (" + why + ")");
            Settle(i, std::move(c));
        }
        w.queue.clear();
    }
}

void WorkerPool::Pump()
{
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t k = 0; k < workers_.size(); ++k) {
        if (workers_[k].pid > 0) {
            fds.push_back({workers_[k].tick, POLLIN, 0});
            which.push_back(k);
        }
    }
    if (fds.empty()) {
        return;
    }
    while (poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        Worker &w = workers_[which[i]];
        char buf[256];
        ssize_t n;
        bool ended = false;
        while ((n = read(w.tick, buf, sizeof(buf))) != 0) {
            if (n < 0) {
                ended = errno != EINTR && errno != EAGAIN;
                if (errno != EINTR) {
                    break;
                }
            }
        }
        ended = ended || n == 0;
        Drain(w);
        if (ended) {
            Ended(which[i]);
        }
    }
}

ImageCheck WorkerPool::Take(size_t index)
{
    while (ready_.count(index) == 0) {
        bool live = false;
        for (const Worker &w : workers_) {
            live = live || w.pid > 0;
        }
        if (!live) {
            ImageCheck c;
            c.Fail(kChecked, "not checked: no worker process is left to check it");
            return c;
        }
        Pump();
    }
    ImageCheck c = std::move(ready_[index]);
    ready_.erase(index);
    return c;
}

} // namespace otptool
