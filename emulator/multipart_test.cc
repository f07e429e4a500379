/*
 * Exercises ParseMultipartForm through its public signature alone, with bodies written out byte by
 * byte so that each CR LF in them is deliberate. One test reads a three-part upload in full, one
 * runs accepted variants from a table, and one runs a table of faults that must be refused. The
 * accepted and refused tables meet at the limits: a boundary of 70 characters passes and one of 71
 * does not. Refusals are compared by their exact text, so rewording an error in the parser means
 * changing the table here too.
 */
#include "emulator/multipart.h"

#include <gtest/gtest.h>

namespace emulator {
namespace {

// Shared by the cases whose fault or variant lies in the body; the delimiters they write must
// therefore be "--b0b".
constexpr std::string_view kType = "multipart/form-data; boundary=b0b";

TEST(ParseMultipartFormTest, ReadsTheUploadLayout) {
  // The layout an upload client sends: no part Content-Type, the file name
  // escaped with backslashes, and a file whose bytes hold the boundary text
  // where it does not follow a line break.
  const std::string body =
      "--b0b\r\n"
      "Content-Disposition: form-data; name=\"token\"\r\n"
      "\r\n"
      "ak:sig:policy\r\n"
      "--b0b\r\n"
      "Content-Disposition: form-data; name=\"key\"\r\n"
      "\r\n"
      "dir/a\"b\\c.m3u8\r\n"
      "--b0b\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\\\\c.m3u8\"\r\n"
      "\r\n"
      "#EXTM3U\n--b0b\r\n\r\n"
      "\r\n"
      "--b0b--\r\n";
  auto parts = ParseMultipartForm(kType, body);
  // The assertion ends the test on a refusal, since the lines below dereference the result.
  ASSERT_TRUE(parts) << parts.error().text;
  // Three parts, although "--b0b" stands four times before the close: the one inside the file
  // follows a bare LF, and a delimiter counts only after CR LF.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "token");
  EXPECT_EQ((*parts)[0].content, "ak:sig:policy");
  EXPECT_FALSE((*parts)[0].has_filename);
  EXPECT_EQ((*parts)[1].name, "key");
  // Content is taken raw. The quote and the backslash of the key come back as sent, with no
  // escapes resolved, unlike those in a filename parameter.
  EXPECT_EQ((*parts)[1].content, "dir/a\"b\\c.m3u8");
  EXPECT_EQ((*parts)[2].name, "file");
  EXPECT_TRUE((*parts)[2].has_filename);
  EXPECT_EQ((*parts)[2].filename, "a\"b\\c.m3u8");
  // The CR LF just before a delimiter belongs to the delimiter, not to the content. The file ends
  // in two CR LF of its own and both must survive; only the third is dropped.
  EXPECT_EQ((*parts)[2].content, "#EXTM3U\n--b0b\r\n\r\n");
  EXPECT_EQ((*parts)[2].content_type, "");
}

// Each body holds a single part, so a case needs to state just that part's content and type.
TEST(ParseMultipartFormTest, AcceptsTheVariantsTheGrammarAllows) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string content;  // of the one part
    std::string part_type;
  };
  // In the first body the blank line ends the headers and the next CR LF already belongs to the
  // closing delimiter, which leaves content of length zero. The second shows that the media type,
  // parameter names, header names and the form-data token match in any case, that a name may stand
  // unquoted, and that unrelated parameters and headers are passed over.
  const Case cases[] = {
      {"empty content, no CR LF after the close", std::string(kType),
       "--b0b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n\r\n--b0b--",
       "", ""},
      {"quoted boundary with a blank, upper-case names",
       "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b\"",
       "--a b\r\ncontent-disposition: Form-Data;name=file\r\nContent-Type: text/plain\r\n"
       "X-Other: 1\r\n\r\nxy\r\n--a b--\r\n",
       "xy", "text/plain"},
      {"boundary of 70 characters", "multipart/form-data; boundary=" + std::string(70, 'z'),
       "--" + std::string(70, 'z') +
           "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nq\r\n--" + std::string(70, 'z') +
           "--",
       "q", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = ParseMultipartForm(c.content_type, c.body);
    ASSERT_TRUE(parts) << parts.error().text;
    // Checked with ASSERT because indexing an empty vector below would be undefined.
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].content, c.content);
    EXPECT_EQ((*parts)[0].content_type, c.part_type);
  }
}

TEST(ParseMultipartFormTest, RefusesFramingFaults) {
  // A well-formed part without the CR LF that ends its content, so that each body supplies its own
  // delimiter after it and a case differs from a valid body in one place.
  const std::string part = "Content-Disposition: form-data; name=\"key\"\r\n\r\nk";
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    const char* error;
  };
  // The Content-Type faults come with an empty body, which is a fault of its own under a valid
  // boundary ("empty body"). Their expected texts thus also fix the order: the content type is
  // judged before the body. A final "--b0b" without dashes is reported as a delimiter lacking CR
  // LF, not as a missing close.
  const Case cases[] = {
      {"not a form", "application/octet-stream", "",
       "multipart: content type is not multipart/form-data"},
      {"no boundary", "multipart/form-data", "", "multipart: no boundary in Content-Type"},
      {"empty boundary", "multipart/form-data; boundary=", "", "multipart: invalid boundary"},
      {"boundary too long", "multipart/form-data; boundary=" + std::string(71, 'z'), "",
       "multipart: invalid boundary"},
      {"boundary with a forbidden byte", "multipart/form-data; boundary=a*b", "",
       "multipart: invalid boundary"},
      {"unterminated quoted boundary", "multipart/form-data; boundary=\"ab", "",
       "multipart: unterminated quoted string in Content-Type"},
      {"two boundaries", "multipart/form-data; boundary=a; boundary=b", "",
       "multipart: duplicate parameter boundary in Content-Type"},
      {"preamble", std::string(kType), "x\r\n--b0b\r\n" + part + "\r\n--b0b--",
       "multipart: body does not begin with its boundary"},
      {"empty body", std::string(kType), "", "multipart: body does not begin with its boundary"},
      {"padding after a delimiter", std::string(kType), "--b0b \r\n" + part + "\r\n--b0b--",
       "multipart: boundary not followed by CR LF"},
      {"bare LF after a delimiter", std::string(kType), "--b0b\n" + part + "\r\n--b0b--",
       "multipart: boundary not followed by CR LF"},
      {"no closing delimiter", std::string(kType), "--b0b\r\n" + part + "\r\n",
       "multipart: no closing boundary"},
      {"close without its dashes", std::string(kType), "--b0b\r\n" + part + "\r\n--b0b",
       "multipart: boundary not followed by CR LF"},
      {"bytes after the close", std::string(kType), "--b0b\r\n" + part + "\r\n--b0b--\r\nx",
       "multipart: bytes after the closing boundary"},
      {"header section not ended", std::string(kType),
       "--b0b\r\nContent-Disposition: form-data; name=\"k\"", "multipart: part header not ended"},
      {"header line without colon", std::string(kType),
       "--b0b\r\nContent-Disposition form-data\r\n\r\nk\r\n--b0b--",
       "multipart: bad part header line"},
      {"header folded onto a blank", std::string(kType),
       "--b0b\r\nContent-Disposition: form-data; name=\"k\"\r\n X-Folded: 1\r\n\r\nk\r\n--b0b--",
       "multipart: bad part header line"},
      {"no Content-Disposition", std::string(kType),
       "--b0b\r\nContent-Type: text/plain\r\n\r\nk\r\n--b0b--",
       "multipart: part without Content-Disposition"},
      {"not form-data", std::string(kType),
       "--b0b\r\nContent-Disposition: attachment; name=\"k\"\r\n\r\nk\r\n--b0b--",
       "multipart: part is not form-data"},
      {"no name", std::string(kType),
       "--b0b\r\nContent-Disposition: form-data; filename=\"k\"\r\n\r\nk\r\n--b0b--",
       "multipart: part without a name"},
      {"two dispositions", std::string(kType),
       "--b0b\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Disposition: form-data; "
       "name=\"b\"\r\n\r\nk\r\n--b0b--",
       "multipart: two Content-Disposition headers in a part"},
      {"unterminated name", std::string(kType),
       "--b0b\r\nContent-Disposition: form-data; name=\"k\r\n\r\nk\r\n--b0b--",
       "multipart: unterminated quoted string in Content-Disposition"},
      {"parameter without a value", std::string(kType),
       "--b0b\r\nContent-Disposition: form-data; name\r\n\r\nk\r\n--b0b--",
       "multipart: bad parameter in Content-Disposition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = ParseMultipartForm(c.content_type, c.body);
    // A body accepted by mistake must stop the test here, as there would be no error to read on
    // the next line.
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().text, c.error);
  }
}

}  // namespace
}  // namespace emulator
