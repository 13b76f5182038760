// Internal header: runs the tasks of a batch on several threads and hands
// each one back, in the order of the tasks, on the thread that called.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace vesko::cli {

// What a batch has done so far, for a progress display.
struct BatchState {
  std::size_t done = 0;              // tasks finished
  std::size_t total = 0;             // tasks in all
  int percent = 0;                   // of the whole batch, the running tasks' progress included
  std::vector<std::size_t> running;  // the tasks at work, in their order
};

// Whole percentages of one task, from its thread.
using TaskProgress = std::function<void(int percent)>;

struct Batch {
  std::size_t tasks = 0;
  // Tasks at work at once, at least one. Fewer threads are used when the
  // system refuses more; with none, the tasks run on the calling thread.
  unsigned threads = 1;
  // after[i]: tasks before i that must be done before i starts (for tasks
  // that touch the same file). Empty, or one list for each task.
  std::vector<std::vector<std::size_t>> after;
  // Runs a task on one of the threads, numbered from 0, each running one
  // task at a time.
  std::function<void(std::size_t task, unsigned thread, const TaskProgress& progress)> run;
  // Called on the calling thread for each task in their order, once it and
  // every task before it are done.
  std::function<void(std::size_t task)> finish;
  // Called on the calling thread, when set, at the start and whenever the
  // state has changed.
  std::function<void(const BatchState& state)> show;
};

// Runs every task of the batch and returns when all are finished. The
// threads of the batch take no signals, so that a signal handler runs on
// the calling thread. An exception thrown by a task is thrown here when that
// task's turn to finish comes; the tasks not yet started then never start.
void runBatch(const Batch& batch);

}  // namespace vesko::cli
