// Internal header: not part of the engine's public interface.
//
// What a thread needs while steps match: PCRE2's match context, JIT stack and
// match data, the backtracker's scratch space, and room for the groups and
// the replacement of one match. One per thread, reused by every step, so
// that a document's many short texts cost no allocation each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "backtracker.h"
#include "steps/regex_step.h"
#include "text_buffer.h"

namespace vesko::detail {

class ThreadMatchState {
 public:
  ThreadMatchState()
      : context_(pcre2_match_context_create(nullptr)),
        jitStack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (!context_ || !jitStack_) throw std::bad_alloc();
    pcre2_jit_stack_assign(context_, nullptr, jitStack_);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data_);
    pcre2_jit_stack_free(jitStack_);
    pcre2_match_context_free(context_);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
  ThreadMatchState(ThreadMatchState&&) = delete;
  ThreadMatchState& operator=(ThreadMatchState&&) = delete;

  pcre2_match_context* context(const MatchLimits& limits) {
    pcre2_set_match_limit(context_, limits.match);
    pcre2_set_depth_limit(context_, limits.depth);
    return context_;
  }

  // Match data that grows to the widest pattern.
  pcre2_match_data* data(int captureCount) {
    auto pairs = std::uint32_t(captureCount + 1);
    if (!data_ || pairs > pairs_) {
      pcre2_match_data_free(data_);
      pairs_ = std::max<std::uint32_t>(pairs, 10);
      data_ = pcre2_match_data_create(pairs_, nullptr);
      if (!data_) throw std::bad_alloc();
    }
    return data_;
  }

  Backtracker::Scratch& backtracker() { return backtracker_; }
  std::vector<std::size_t>& groups() { return groups_; }
  TextBuffer& replacement() { return replacement_; }

 private:
  // A JIT stack large enough for any rule on any text.
  static constexpr PCRE2_SIZE kJitStackStart = PCRE2_SIZE{64} * 1024;
  static constexpr PCRE2_SIZE kJitStackMax = PCRE2_SIZE{256} * 1024 * 1024;

  Backtracker::Scratch backtracker_;
  std::vector<std::size_t> groups_;
  TextBuffer replacement_;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jitStack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  std::uint32_t pairs_ = 0;
};

// The calling thread's state, defined in regex_step.cpp: a variable that
// belongs to one file is reached without asking the loader where the
// thread's copy is, as a variable shared by inline functions would be.
ThreadMatchState& threadState();

}  // namespace vesko::detail
