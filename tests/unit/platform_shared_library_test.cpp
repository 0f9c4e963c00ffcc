// Loading a library at run time: a function found works, a missing library or symbol is an
// error that names it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/shared_library.h"

namespace {

using platform::SharedLibrary;

TEST(SharedLibrary, FindsFunctionsAndNamesWhatIsMissing) {
  struct Case {
    const char* library;
    const char* symbol;
    const char* error_names;  // nullptr: the function is found and works
  };
  const Case cases[] = {
      {"libc.so.6", "strlen", nullptr},
      {"libvantaro-absent.so.7", "strlen", "libvantaro-absent.so.7"},
      {"libc.so.6", "vantaro_absent_function", "vantaro_absent_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.symbol);
    auto library = SharedLibrary::open(c.library);
    decltype(&std::strlen) strlen_fn = nullptr;
    auto found = library ? library->resolve(strlen_fn, c.symbol) : support::Status(support::fail(library.error()));
    if (c.error_names == nullptr) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(strlen_fn("four"), 4u);
    } else {
      ASSERT_FALSE(found);
      EXPECT_NE(found.error().find(c.error_names), std::string::npos) << found.error();
      EXPECT_EQ(strlen_fn, nullptr);
    }
  }
}

}  // namespace
