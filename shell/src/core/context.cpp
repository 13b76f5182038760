/*
 * Runs start-up in two stages and turns failures into one line of text and an exit status. A
 * helper thread builds the context and leaves either it or the exception in a ContextJob; the main
 * thread joins, reads the job and only then runs the shell. The context checks its generated data
 * while it is constructed, so unusable data stops start-up before a window is attempted.
 */
#include "context.h"

#include <pthread.h>

#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

namespace vesko::shell {

namespace {

constexpr std::size_t kIconBytes = std::size_t{32} * 32 * 4;
constexpr int kStartFailed = 101;

struct ContextJob {
  const Startup* startup;
  std::unique_ptr<AppContext> context;
  std::exception_ptr failure;
};

// An exception leaving a thread's start function would end the process, so each one is stored in
// the job for the joining thread to report. A null context counts as a failure too, which lets the
// caller dereference it unchecked.
void* buildContext(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "vesko-context");
  try {
    job->context = job->startup->createContext();
    if (!job->context) throw std::runtime_error("no context was made");
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

// The package information of an identity; its version "major.minor.patch"
// gives the three numbers, a missing one being 0.
PackageInfo packageOf(const Identity& identity) {
  // "1.4" gives 1, 4, 0: after the last part the view is empty, from_chars then parses nothing and
  // the number keeps its 0. Parsing stops at the first non-digit, so a part "3-rc" counts as 3.
  std::array<int, 3> numbers{};
  std::string_view version = identity.version;
  for (int& number : numbers) {
    std::size_t end = version.find('.');
    std::string_view part = version.substr(0, end);
    std::from_chars(part.data(), part.data() + part.size(), number);
    version.remove_prefix(end == std::string_view::npos ? version.size() : end + 1);
  }
  return {identity.productName, numbers[0],           numbers[1],
          numbers[2],           identity.description, identity.packageName};
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// The configuration is held by reference and the icon as a span, so both must outlive the context.
AppContext::AppContext(const AppConfig& config, const PackedAssets& packed, const PackedIcon& icon)
    : config(config), assets(packed), package(packageOf(config.identity)), windowIcon(icon.rgba) {
  if (!assets.contains(config.window.startPage)) {
    throw std::runtime_error("the start page " + std::string(config.window.startPage) +
                             " is not among the packed files");
  }
  if (!windowIcon.empty() && windowIcon.size() != kIconBytes) {
    throw std::runtime_error("the window icon is not 32 x 32 RGBA pixels");
  }
}

std::unique_ptr<AppContext> createAppContext() {
  return std::make_unique<AppContext>(appConfig(), packedAssets(), packedWindowIcon());
}

int startApplication(const Startup& startup, std::ostream& err) {
  ContextJob job{&startup, nullptr, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The pthread calls return their error code instead of setting errno, hence the variable passed
  // to strerror.
  int error = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, buildContext, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    err << "unable to create thread with 8MiB stack: " << std::strerror(error) << std::endl;
    return kStartFailed;
  }
  // The job lives on this stack and has no lock: the join makes the thread's writes visible here
  // and ends its use of the job.
  pthread_join(thread, nullptr);
  if (job.failure) {
    err << "the generated application context failed during creation: " << describe(job.failure)
        << std::endl;
    return kStartFailed;
  }
  try {
    startup.runShell(*job.context);
  } catch (const std::exception& e) {
    err << "could not start Vesko Converter: " << e.what() << std::endl;
    return kStartFailed;
  }
  return 0;
}

}  // namespace vesko::shell
