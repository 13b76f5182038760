/*
 * Hands the tasks of a batch to worker threads while the calling thread sleeps on a condition
 * variable, waking to draw progress and to finish tasks by index. A worker takes the lowest task
 * whose prerequisites are done, runs it without the mutex and records its state under it. A
 * version counter tells the calling thread that something changed since it last drew. With no
 * worker at all, the calling thread runs the tasks itself.
 */
#include "batch.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vesko::cli {

namespace {

enum class Status : std::uint8_t { Waiting, Running, Done };

// What the threads of a batch share, under one mutex.
class Runner {
 public:
  explicit Runner(const Batch& batch)
      : batch_(batch),
        status_(batch.tasks, Status::Waiting),
        percent_(batch.tasks, 0),
        errors_(batch.tasks) {}
  // Also reached when finish or show throws: the threads must be joined before the members they
  // use go away.
  ~Runner() { stop(); }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  Runner(Runner&&) = delete;
  Runner& operator=(Runner&&) = delete;

  void run() {
    if (batch_.show) batch_.show(snapshot());
    start();
    if (threads_.empty()) {
      runHere();
      return;
    }
    std::unique_lock lock(mutex_);
    std::uint64_t shown = 0;
    for (std::size_t next = 0; next < batch_.tasks;) {
      changed_.wait(lock, [&] { return status_[next] == Status::Done || version_ != shown; });
      if (status_[next] == Status::Done) {
        if (errors_[next]) {
          // Thrown only at this task's turn: if task 3 fails first, tasks 0 to 2 are still
          // finished. The mutex is released because stop() locks it and joins threads that need
          // it.
          const std::exception_ptr error = errors_[next];
          lock.unlock();
          stop();
          std::rethrow_exception(error);
        }
        lock.unlock();
        batch_.finish(next);
        lock.lock();
        ++next;
        // Differs from version_, so the next wait returns at once.
        shown = version_ - 1;  // what finish printed may have hidden the state
        continue;
      }
      shown = version_;
      if (batch_.show) {
        // Copied under the mutex but drawn without it, so a slow display does not hold up the
        // workers.
        const BatchState state = snapshot();
        lock.unlock();
        batch_.show(state);
        lock.lock();
      }
    }
  }

 private:
  // Starts the threads with every signal blocked: they inherit the mask.
  void start() {
    // With 3 tasks, 8 threads become 3 and 0 become 1.
    const std::size_t wanted = std::min<std::size_t>(std::max(1U, batch_.threads), batch_.tasks);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this, i] { work(unsigned(i)); });
      } catch (const std::system_error&) {
        break;  // the system gives no more threads: the ones it gave do the work
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // No thread could be started: every task in turn, on this thread.
  void runHere() {
    // The after lists need no check here, since they name only earlier tasks. An exception leaves
    // directly, before any later task starts.
    std::size_t task = 0;
    auto progress = [&](int percent) {
      percent_[task] = percent;
      if (batch_.show) batch_.show(snapshot());
    };
    for (; task < batch_.tasks; ++task) {
      status_[task] = Status::Running;
      running_.push_back(task);
      if (batch_.show) batch_.show(snapshot());
      batch_.run(task, 0, progress);
      running_.clear();
      status_[task] = Status::Done;
      ++done_;
      batch_.finish(task);
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // Waits for tasks already running to end. A second call finds no threads left.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // The first task, in order, that waits for nothing; under the mutex.
  std::optional<std::size_t> nextTask() {
    // Never moves back, because no status returns to Waiting.
    while (firstWaiting_ < batch_.tasks && status_[firstWaiting_] != Status::Waiting) {
      ++firstWaiting_;
    }
    for (std::size_t task = firstWaiting_; task < batch_.tasks; ++task) {
      if (status_[task] != Status::Waiting) continue;
      if (batch_.after.empty() ||
          std::all_of(batch_.after[task].begin(), batch_.after[task].end(),
                      [&](std::size_t other) { return status_[other] == Status::Done; })) {
        return task;
      }
    }
    return std::nullopt;
  }

  void work(unsigned thread) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::optional<std::size_t> task;
      // While the waiting tasks all depend on running ones, the thread sleeps until a task's end
      // wakes it to look again.
      changed_.wait(lock, [&] {
        task = nextTask();
        return stopping_ || task || firstWaiting_ >= batch_.tasks;
      });
      if (stopping_ || !task) return;
      status_[*task] = Status::Running;
      running_.insert(std::upper_bound(running_.begin(), running_.end(), *task), *task);
      ++version_;
      lock.unlock();
      changed_.notify_all();
      try {
        batch_.run(*task, thread, [this, t = *task](int percent) {
          {
            std::lock_guard progressLock(mutex_);
            if (percent_[t] == percent) return;
            percent_[t] = percent;
            ++version_;
          }
          changed_.notify_all();
        });
      } catch (...) {
        lock.lock();
        // Kept for run() to rethrow, as an exception leaving a thread would end the program. It is
        // stored before the status becomes Done, which is when run() looks for it.
        errors_[*task] = std::current_exception();
        lock.unlock();
      }
      lock.lock();
      status_[*task] = Status::Done;
      running_.erase(std::find(running_.begin(), running_.end(), *task));
      ++done_;
      ++version_;
      changed_.notify_all();
    }
  }

  // Needs the mutex once threads run. With 4 tasks, one done and two running at 50 and 30, the sum
  // is 180 and percent is 45.
  BatchState snapshot() const {
    BatchState state{done_, batch_.tasks, 0, running_};
    if (batch_.tasks == 0) return state;
    std::uint64_t hundredths = std::uint64_t(done_) * 100;
    for (std::size_t task : running_)
      hundredths += std::uint64_t(std::clamp(percent_[task], 0, 100));
    state.percent = int(hundredths / batch_.tasks);
    return state;
  }

  const Batch& batch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Status> status_;
  std::vector<int> percent_;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::size_t> running_;
  std::size_t firstWaiting_ = 0, done_ = 0;
  std::uint64_t version_ = 0;  // counts every change of the state
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void runBatch(const Batch& batch) {
  if (batch.tasks == 0) return;
  Runner runner(batch);
  runner.run();
}

}  // namespace vesko::cli
