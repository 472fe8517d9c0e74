// Check mode's worker processes. Each worker checks its share of the files
// (every n-th one) and writes each record to its parent as soon as it is
// made, so a worker that dies loses none; a short wake-up goes on a second
// pipe only every few kilobytes, so the parent is not woken per image. The
// parent hands the records out in input order.
//
// A worker that dies is replaced, and the replacement takes over its
// queue. The file it was on is tried once more by the replacement: a dump
// that ends a second process too is the plug-in's crash on that dump
// (plugin_crash, naming the signal); a worker killed from outside costs its
// file nothing.
#ifndef OTPTOOL_WORKER_POOL_H
#define OTPTOOL_WORKER_POOL_H

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rules.h"
#include "wire.h"

namespace otptool {

// Runs `fn` in a child process and returns what it wrote; false when the
// child could not be started or did not end normally (`why` says how).
bool RunInChild(const std::function<std::string()> &fn, std::string &out, std::string &why);

// "the plug-in ended its process with signal 11 (Segmentation fault)", or
// with an exit status.
std::string EndedWhy(int status);

class WorkerPool {
public:
    // `check` runs in a worker. With `processPerImage`, each image is checked
    // in a child of the worker of its own, for a plug-in that stays loaded
    // after dlclose (musl) and so keeps its first image's verdict.
    WorkerPool(size_t files, std::function<ImageCheck(size_t)> check, bool processPerImage);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Starts up to `jobs` workers and returns how many started; when fewer,
    // `why` says what stopped the others.
    size_t Start(size_t jobs, std::string &why);
    // The outcome of file `index`; asked for 0, 1, 2, ... in turn.
    ImageCheck Take(size_t index);

private:
    struct Worker {
        pid_t pid = -1;
        int data = -1; // records
        int tick = -1; // wake-ups; its end is the worker's end
        std::deque<size_t> queue; // files not yet reported, in the order it checks them
        RecordReader reader;
    };
    bool Fork(Worker &w, std::string &why);
    void Pump();
    void Drain(Worker &w);
    void Ended(size_t k);
    void Settle(size_t index, ImageCheck c);

    size_t files_;
    std::function<ImageCheck(size_t)> check_;
    bool processPerImage_;
    std::vector<Worker> workers_;
    std::unordered_map<size_t, ImageCheck> ready_;
    std::unordered_map<size_t, int> deaths_; // how often a file's worker died on it
};

} // namespace otptool

#endif
