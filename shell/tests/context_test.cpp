// Start-up: the application context, the thread it is built on, and the exit
// statuses and messages of a failed start.
#include "core/context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <thread>

#include "core/config.h"

namespace vesko::shell {
namespace {

// Runs startApplication with callbacks that record what they see, and compares the exit status,
// the error text and the callbacks that ran. The callbacks write into locals captured by
// reference, and these are read once startApplication has returned. The context is built on a
// second thread and handed to the shell on the calling one. The last two tests leave out the
// start-up and look at an AppContext directly: what a good one holds, and which input makes its
// constructor throw.
TEST(Startup, BuildsTheContextOnAnEightMiBStackThenRunsTheShellOnTheCallingThread) {
  std::size_t stack = 0;
  std::thread::id contextThread, shellThread;
  const AppContext* built = nullptr;
  const AppContext* ran = nullptr;
  Startup startup{
      .createContext =
          [&] {
            // pthread_getattr_np reports the running thread's actual attributes, so the size is
            // that of the stack createAppContext is about to use. The object it fills must be
            // destroyed again.
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            contextThread = std::this_thread::get_id();
            auto context = createAppContext();
            // Moving the unique_ptr out does not move the object, so this address still holds when
            // it is compared with the one the shell receives.
            built = context.get();
            return context;
          },
      .runShell =
          [&](const AppContext& context) {
            shellThread = std::this_thread::get_id();
            ran = &context;
          },
  };
  std::ostringstream err;
  EXPECT_EQ(startApplication(startup, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_GE(stack, kContextStackBytes);
  // Accepts a stack somewhat larger than the constant, but not one larger by a whole MiB.
  EXPECT_LT(stack, kContextStackBytes + 1024 * 1024);
  EXPECT_NE(contextThread, std::this_thread::get_id());
  EXPECT_EQ(shellThread, std::this_thread::get_id());
  EXPECT_EQ(ran, built);
}

TEST(Startup, FailuresEndWithStatus101AndOneLine) {
  struct Case {
    const char* what;
    bool contextFails;
    const char* message;
  };
  const Case cases[] = {
      {"context", true, "the generated application context failed during creation: no page\n"},
      {"shell", false, "could not start Vesko Converter: cannot open the display\n"},
  };
  for (const Case& c : cases) {
    bool shellRan = false;
    Startup startup{
        .createContext = [&]() -> std::unique_ptr<AppContext> {
          // The text thrown here has to reappear at the end of the expected message, after the
          // prefix for a failed context.
          if (c.contextFails) throw std::runtime_error("no page");
          return createAppContext();
        },
        .runShell =
            [&](const AppContext&) {
              shellRan = true;
              throw ShellError("cannot open the display");
            },
    };
    std::ostringstream err;
    EXPECT_EQ(startApplication(startup, err), 101) << c.what;
    EXPECT_EQ(err.str(), c.message) << c.what;
    // A context that fails must keep the shell from being run at all.
    EXPECT_EQ(shellRan, !c.contextFails) << c.what;
  }
}

TEST(AppContext, HoldsThePagesTheIconAndThePackage) {
  std::unique_ptr<AppContext> context = createAppContext();
  EXPECT_TRUE(context->assets.contains("/index.html"));
  // 32 by 32 pixels at four bytes each make 4096 bytes.
  EXPECT_EQ(context->windowIcon.size(), 32U * 32U * 4U);
  EXPECT_EQ(context->package.name, "Vesko Converter");
  EXPECT_EQ(context->package.packageName, "vesko-converter");
  EXPECT_EQ(context->config.identity.version, VESKO_PROJECT_VERSION);
  EXPECT_EQ((std::array{context->package.major, context->package.minor, context->package.patch}),
            (std::array{VESKO_PROJECT_VERSION_MAJOR, VESKO_PROJECT_VERSION_MINOR,
                        VESKO_PROJECT_VERSION_PATCH}));
}

TEST(AppContext, RefusesAPageWithoutItsStartPage) {
  const PackedStream streams[] = {{"\x0b\x02\x80x\x03", 1}};
  const PackedAsset assets[] = {{"/other.html", 0}};
  EXPECT_THROW(AppContext(appConfig(), PackedAssets{streams, assets, {}, {}}, PackedIcon{}),
               std::runtime_error);
  const unsigned char tooSmall[16] = {};
  // The start page is listed this time; the input under test is the icon of 16 bytes.
  const PackedAsset start[] = {{"/index.html", 0}};
  EXPECT_THROW(AppContext(appConfig(), PackedAssets{streams, start, {}, {}}, PackedIcon{tooSmall}),
               std::runtime_error);
}

}  // namespace
}  // namespace vesko::shell
