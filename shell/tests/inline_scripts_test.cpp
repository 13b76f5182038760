// The packer's reading of HTML: which texts are inline scripts, as a browser
// would run and hash them.
#include "inline_scripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesko::shell::tools {
namespace {

using ::testing::ElementsAreArray;

// Feeds small pieces of HTML to inlineScripts and compares the texts it returns with those a
// browser would run. Each row of the table pairs a piece of markup with the expected script texts
// in document order, and the single test walks through the table, so a new rule needs only a new
// row.
struct Case {
  const char* what;
  const char* html;
  std::vector<std::string> scripts;
};

// An empty list means that no script is found, while a list holding an empty string means one
// script without text. Line ends count as well: "\r\na()" is expected as "\na()", whereas
// character references such as &amp; stay undecoded.
const Case kCases[] = {
    {"plain", "<p><script>a()</script><script>b()</script>", {"a()", "b()"}},
    {"empty", "<script></script>", {""}},
    {"src attribute", "<script src=x.js></script><script>c()</script>", {"c()"}},
    {"quoted src with >", "<script data-x='>' src=\"a>b.js\"></script>", {}},
    {"attribute named like src", "<script data-src=x>d()</script>", {"d()"}},
    {"upper case", "<SCRIPT TYPE=module>e()</SCRIPT >", {"e()"}},
    {"module and attributes", "<script type=\"module\" nonce=n>f()</script>", {"f()"}},
    {"not a script tag", "<scripts>g()</scripts><scriptx>h()</scriptx>", {}},
    {"end tag needs a name end",
     "<script>a = '</scriptx>'; b()</script>",
     {"a = '</scriptx>'; b()"}},
    {"comment", "<!-- <script>no()</script> --><script>yes()</script>", {"yes()"}},
    {"style is raw text",
     "<style>/* <script>no()</script> */</style><script>yes()</script>",
     {"yes()"}},
    {"textarea is raw text", "<textarea><script>no()</script></textarea>", {}},
    {"title is raw text", "<title><script>no()</script></title><script>yes()</script>", {"yes()"}},
    {"CR LF becomes LF", "<script>\r\na()\r\nb()\r\n</script>", {"\na()\nb()\n"}},
    {"lone CR becomes LF", "<script>a()\rb()</script>", {"a()\nb()"}},
    {"text kept as written", "<script> &amp; <b> </script>", {" &amp; <b> "}},
    {"unterminated script runs to the end", "<script>tail()", {"tail()"}},
};

TEST(InlineScripts, FindsWhatTheBrowserRuns) {
  for (const Case& c : kCases) {
    // ElementsAreArray compares number and order too, so an extra, missing or swapped script fails
    // the row.
    EXPECT_THAT(inlineScripts(c.html), ElementsAreArray(c.scripts)) << c.what;
  }
}

}  // namespace
}  // namespace vesko::shell::tools
