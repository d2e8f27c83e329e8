// Which attributes of `git check-attr text eol` make git write LF at checkout.
#include "cli/git_attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AttributeCase {
  const char* what;
  std::string output;
  bool lf;
};

TEST(GitAttributes, TextWithoutCrlfMeansLfAtCheckout) {
  const AttributeCase cases[] = {
      {"text=auto", "a.sma: text: auto\na.sma: eol: unspecified\n", true},
      {"text", "a.sma: text: set\na.sma: eol: unspecified\n", true},
      {"text eol=lf", "a.sma: text: set\na.sma: eol: lf\n", true},
      {"text=auto eol=crlf", "a.sma: text: auto\na.sma: eol: crlf\n", false},
      {"text eol=crlf", "a.sma: text: set\na.sma: eol: crlf\n", false},
      {"-text", "a.sma: text: unset\na.sma: eol: unspecified\n", false},
      {"no attributes", "a.sma: text: unspecified\na.sma: eol: unspecified\n", false},
      {"git did not answer", "", false},
      // A name holding ": text: " must not be read as the attribute.
      {"name with the key", "x: text: set.sma: text: unset\nx: text: set.sma: eol: unspecified\n", false},
      {"name with the key, text", "x: eol: crlf.sma: text: auto\nx: eol: crlf.sma: eol: unspecified\n", true},
  };
  for (const AttributeCase& c : cases)
    EXPECT_EQ(quorvane_cli::attributes_check_out_lf(c.output), c.lf) << c.what;
}

}  // namespace
