/*
 * Checks the JSON record reader through DecodeFirstValue, mostly with tables of an input and the
 * result expected for it. The fixture binds six fields to one Record and turns an outcome into
 * "ok" or the error text; the later tests build field tables of their own for wide integers,
 * bools, readers and the seen flag. Since a decode writes straight into the bound variables and
 * leaves those of missing or null members alone, a loop that compares them sets them to known
 * values before each row.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace platform::json {
namespace {

using namespace std::string_literals;

// A record shaped like the ones the tool reads: string fields whose names hold
// the letters that fold from non-ASCII characters (k, s), and an integer.
struct Record {
  std::string domain;
  std::string bucket;
  std::string keys_file_loc;
  std::string secret_key;
  int32_t error_number = 0;
  uint32_t deadline = 0;
};

// Decode fills the one record_ and does not clear it, so values stay from one call to the next
// within a test. GoogleTest makes a new fixture object for each test, so nothing carries over
// between tests.
class JsonReaderTest : public ::testing::Test {
 protected:
  DecodeResult<Decoded> Decode(std::string_view input) {
    // The table holds pointers into record_ and is needed only during the call. Its order matters
    // only when a name matches no entry exactly and folds to more than one, which cannot happen
    // with these six names.
    const std::array<Field, 6> fields = {{
        {"domain", &record_.domain},
        {"bucket", &record_.bucket},
        {"keys_file_loc", &record_.keys_file_loc},
        {"secret_key", &record_.secret_key},
        {"errno", &record_.error_number},
        {"deadline", &record_.deadline},
    }};
    return DecodeFirstValue(input, "Rec", fields);
  }
  // The error text of decoding `input`, or "ok".
  std::string ErrorOf(std::string_view input) {
    auto decoded = Decode(input);
    return decoded ? "ok" : decoded.error().text;
  }

  Record record_;
};

// A reader that takes its input in pieces reads on exactly after kEmpty and
// kCut; the kind never depends on the text.
TEST_F(JsonReaderTest, EachErrorHasItsFailure) {
  // The pairs to compare are the ones that look alike. "[1," is cut, because more input could
  // complete it, while "{\"domain\":x" is a syntax error that no further input can mend. "12 " is
  // a complete number and so fails only for its type. The bytes EF BB BF are not among the blanks
  // that may precede a value, so the first of them is refused.
  const struct {
    std::string input;
    Failure failure;
  } cases[] = {
      {"", Failure::kEmpty},
      {" \r\n", Failure::kEmpty},
      {"{\"domain\":\"d", Failure::kCut},
      {"12 ", Failure::kMismatch},
      {"[1,", Failure::kCut},
      {"{\"domain\":1}", Failure::kMismatch},
      {"{\"domain\":x", Failure::kSyntax},
      {"\xEF\xBB\xBF{}", Failure::kSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = Decode(c.input);
    // Leaves the test when the decode succeeds, since error() may be called only on a result that
    // holds no value.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().failure, c.failure) << decoded.error().text;
  }
}

TEST_F(JsonReaderTest, ReportsEachSyntaxErrorWithItsPlace) {
  // The rows run from input that ends too early, through bytes refused where a value, key or
  // separator is due, to faults inside strings, literals and numbers. In "[01]" the number is
  // complete after 0, so the 1 is reported as standing after an array element and not as a bad
  // digit. The byte EF is shown as the character U+00EF, which is C3 AF in the UTF-8 message.
  const struct {
    std::string input;
    std::string text;
  } cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"{", "unexpected EOF"},
      {"  {\"domain\"", "unexpected EOF"},
      {"{\"domain\":", "unexpected EOF"},
      {"{\"domain\":\"d", "unexpected EOF"},
      {"{\"domain\":\"d\"", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"\"\\", "unexpected EOF"},
      {"tr", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\f{}", "invalid character '\\f' looking for beginning of value"},
      {"\v{}", "invalid character '\\v' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\",1}", "invalid character ',' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"{\"do\nmain\":1}", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"\"\\U0041\"", "invalid character 'U' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\u\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {"[tru]", "invalid character ']' in literal true (expecting 'e')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"fax", "invalid character 'x' in literal false (expecting 'l')"},
      {"falx", "invalid character 'x' in literal false (expecting 's')"},
      {"falsx", "invalid character 'x' in literal false (expecting 'e')"},
      {"nx", "invalid character 'x' in literal null (expecting 'u')"},
      {"nux", "invalid character 'x' in literal null (expecting 'l')"},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
      {"True", "invalid character 'T' looking for beginning of value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"{\"a\":-}", "invalid character '}' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1E-]", "invalid character ']' in exponent of numeric literal"},
      // The whole value is checked before any member is looked at.
      {"{\"domain\":1,\"x\":[}", "invalid character '}' looking for beginning of value"},
      {"[{\"domain\":\"d\"}, {\"x\": [1, 2, {\"y\": tru}]}]",
       "invalid character '}' in literal true (expecting 'e')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ErrorOf(c.input), c.text);
  }
}

TEST_F(JsonReaderTest, QuotesTheOffendingByteAsACharacterLiteral) {
  // After "t" every byte but 'r' is refused, so each byte can be shown.
  const struct {
    uint8_t byte;
    std::string quoted;
  } cases[] = {
      {0x00, R"('\x00')"},   {0x07, R"('\a')"},     {0x08, R"('\b')"},     {0x09, R"('\t')"},
      {0x0a, R"('\n')"},     {0x0b, R"('\v')"},     {0x0c, R"('\f')"},     {0x0d, R"('\r')"},
      {0x1b, R"('\x1b')"},   {0x1f, R"('\x1f')"},   {' ', "' '"},          {'\'', R"('\'')"},
      {'"', R"('"')"},       {'\\', R"('\\')"},     {'~', "'~'"},          {0x7f, R"('\x7f')"},
      {0x80, R"('\u0080')"}, {0x9f, R"('\u009f')"}, {0xa0, R"('\u00a0')"}, {0xa1, "'\xC2\xA1'"},
      {0xac, "'\xC2\xAC'"},  {0xad, R"('\u00ad')"}, {0xae, "'\xC2\xAE'"},  {0xbf, "'\xC2\xBF'"},
      {0xc0, "'\xC3\x80'"},  {0xef, "'\xC3\xAF'"},  {0xff, "'\xC3\xBF'"},
  };
  for (const auto& c : cases) {
    // As an int, so that the trace shows a number and not a raw character.
    SCOPED_TRACE(static_cast<int>(c.byte));
    // The s suffix makes "t" a std::string. With a plain literal, + would move a pointer instead
    // of appending, and the byte 00 has to be part of the input, not its end.
    EXPECT_EQ(ErrorOf("t"s + static_cast<char>(c.byte)),
              "invalid character " + c.quoted + " in literal true (expecting 'r')");
  }
  // Whatever the byte, the message is one line of printable text.
  for (int b = 0; b < 256; ++b) {
    // "tr" is a good start of "true", so it ends in "unexpected EOF" and quotes no byte.
    if (b == 'r') continue;
    SCOPED_TRACE(b);
    const std::string text = ErrorOf("t"s + static_cast<char>(b));
    // Where char is signed, bytes from 80 up are negative and would fail the comparison without
    // the cast.
    for (char ch : text) EXPECT_GE(static_cast<uint8_t>(ch), 0x20);
    // DEL lies above 0x20, so the loop before does not catch it.
    EXPECT_EQ(text.find('\x7f'), std::string::npos);
  }
}

TEST_F(JsonReaderTest, BoundsNestingDepth) {
  // arrays(2) is "[[]]" and objects(2) is {"a":{"a":1}}, so the argument is the exact number of
  // containers open at the deepest point.
  const auto arrays = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const auto objects = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  // A well-formed array is a mismatch for a record, not a syntax error.
  EXPECT_EQ(ErrorOf(arrays(10000)), "json: cannot unmarshal array into value of type Rec");
  // Depth 10000 is the last one accepted. The error comes from the scan, before the kind of the
  // top-level value is looked at, so the mismatch expected for the shallower array does not
  // appear.
  EXPECT_EQ(ErrorOf(arrays(10001)), "invalid character '[' exceeded max depth");
  // This gives "ok" because "a" names no field: the whole inner value is stepped over with a
  // bracket counter, not by recursion.
  EXPECT_EQ(ErrorOf(objects(10000)), "ok");
  EXPECT_EQ(ErrorOf(objects(10001)), "invalid character '{' exceeded max depth");
  // The outer object is one level itself, so 9999 arrays inside it reach exactly 10000.
  EXPECT_EQ(ErrorOf("{\"domain\":\"d\",\"x\":" + arrays(9999) + "}"), "ok");
  EXPECT_EQ(record_.domain, "d");
  // Far deeper than any call stack would take.
  EXPECT_EQ(ErrorOf(std::string(1000000, '[')), "invalid character '[' exceeded max depth");
  EXPECT_EQ(ErrorOf(objects(1000000)), "invalid character '{' exceeded max depth");
  // Arrays and objects share one count: 9999 brackets and the first brace make 10000, and the
  // second brace is the one refused.
  EXPECT_EQ(ErrorOf(std::string(9999, '[') + "{\"a\":{"),
            "invalid character '{' exceeded max depth");
}

TEST_F(JsonReaderTest, ReadsOnlyTheFirstValue) {
  // The scan returns the length of the first value and only that part of the input is decoded, so
  // the bytes after it can be anything, even 01 and FF. This is why "01" is read as the number 0
  // here, while the syntax table refuses "[01]": inside an array the byte after the 0 still
  // belongs to the value being checked.
  const struct {
    std::string input;
    std::string text;
    std::string domain;
  } cases[] = {
      {"{\"domain\":\"d\"} garbage \x01\xff", "ok", "d"},
      {"{\"domain\":\"d\"}{\"domain\":\"e\"}", "ok", "d"},
      {"{\"domain\":\"d\"}}", "ok", "d"},
      {" \r\n\t{\"domain\":\"d\"}", "ok", "d"},
      {"null{", "ok", ""},
      {"nullx", "ok", ""},
      // A top-level scalar ends at the first byte that cannot continue it, or at the end.
      {"12", "json: cannot unmarshal number into value of type Rec", ""},
      {"12x", "json: cannot unmarshal number into value of type Rec", ""},
      {"-0.5e+3,", "json: cannot unmarshal number into value of type Rec", ""},
      {"01", "json: cannot unmarshal number into value of type Rec", ""},
      {"\"s\"x", "json: cannot unmarshal string into value of type Rec", ""},
      {"true1", "json: cannot unmarshal bool into value of type Rec", ""},
      {"false", "json: cannot unmarshal bool into value of type Rec", ""},
      {"[]]", "json: cannot unmarshal array into value of type Rec", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Without the reset, a domain stored by an earlier row would remain and the rows that expect
    // an empty one would fail.
    record_ = {};
    EXPECT_EQ(ErrorOf(c.input), c.text);
    EXPECT_EQ(record_.domain, c.domain);
  }
}

TEST_F(JsonReaderTest, TellsAnObjectFromNull) {
  auto object = Decode("{}");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(*object, Decoded::kObject);
  // The blanks around the literal do not matter: those before it are skipped and those after it
  // are never read.
  auto null = Decode(" null ");
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(*null, Decoded::kNull);
}

TEST_F(JsonReaderTest, MatchesNamesExactlyElseBySimpleCaseFolding) {
  const struct {
    // Some letters in the names below are written as \x45, \x65 and \x63 because a C++ hex escape
    // takes in every hex digit that follows. "\xAAE" would be one escape that is too large, not
    // the byte AA and the letter E.
    std::string input;
    std::string domain;
    std::string keys_file_loc;
    std::string secret_key;
  } cases[] = {
      {R"({"domain":"a"})", "a", "", ""},
      {R"({"DOMAIN":"a"})", "a", "", ""},
      {R"({"dOmAiN":"a"})", "a", "", ""},
      {R"({"\u0064omain":"a"})", "a", "", ""},
      {R"({"\u0044OMAIN":"a"})", "a", "", ""},
      // KELVIN SIGN folds to k and LONG S to s, raw or escaped.
      {"{\"\xE2\x84\xAA\x45YS_FILE_LOC\":\"k\"}", "", "k", ""},
      {R"({"\u212Aeys_file_loc":"k"})", "", "k", ""},
      {"{\"\xC5\xBF\x65\x63ret_key\":\"s\"}", "", "", "s"},
      {R"({"KEY\u017f_FILE_LOC":"k"})", "", "k", ""},
      // Near misses name no field.
      {R"({"domain ":"a"})", "", "", ""},
      {R"({"do_main":"a"})", "", "", ""},
      {"{\"doma\xC4\xB1n\":\"a\"}", "", "", ""},  // dotless i does not fold to i
      {"{\"DOMA\xC4\xB0N\":\"a\"}", "", "", ""},  // nor does dotted capital I
      {"{\"domain\xEF\xBC\xA1\":\"a\"}", "", "", ""},
      {R"({"domain\u0000":"a"})", "", "", ""},
      {"{\"\xE2\x84\xAA\":\"a\"}", "", "", ""},
      {R"({"keysfileloc":"k"})", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    record_ = {};
    // A name that matches no field is skipped without an error, so the near misses are "ok" too
    // and only the three strings below tell them apart.
    EXPECT_EQ(ErrorOf(c.input), "ok");
    EXPECT_EQ(record_.domain, c.domain);
    EXPECT_EQ(record_.keys_file_loc, c.keys_file_loc);
    EXPECT_EQ(record_.secret_key, c.secret_key);
  }
}

TEST(JsonReader, PrefersAnExactNameThenTheFirstFoldedOneInTableOrder) {
  std::string upper, lower;
  const std::array<Field, 2> fields = {{{"Name", &upper}, {"name", &lower}}};
  ASSERT_TRUE(DecodeFirstValue(R"({"name":"exact"})", "R", fields).has_value());
  // "Name" stands first in the table and folds to the same text, but the search for an exact name
  // goes through the whole table before any folding is tried.
  EXPECT_EQ(upper, "");
  EXPECT_EQ(lower, "exact");
  // "NAME" equals neither entry exactly. Both fold to it, and the first in the table is taken.
  ASSERT_TRUE(DecodeFirstValue(R"({"NAME":"folded"})", "R", fields).has_value());
  EXPECT_EQ(upper, "folded");
  // Still the value from the first decode, which shows that the second one wrote to a single
  // field.
  EXPECT_EQ(lower, "exact");
}

TEST_F(JsonReaderTest, LastMemberForAFieldWinsAndNullLeavesIt) {
  // Input order alone decides: in the second row the folded "Domain" comes first and the exact
  // "domain" after it overwrites it, and in the third a folded name wins because it is last. The
  // rows with "x" and "y" show that a skipped value is passed over whole, so a "domain" inside it
  // is not stored, and a quote, brace or bracket inside a string does not end it early.
  const struct {
    std::string input;
    std::string domain;
  } cases[] = {
      {R"({"domain":"a","Domain":"b"})", "b"},
      {R"({"Domain":"b","domain":"a"})", "a"},
      {R"({"DOMAIN":"b","domain":"a","doMain":"c"})", "c"},
      {R"({"domain":"a","domain":null})", "a"},
      {R"({"domain":null})", "preset"},
      {R"({"domain":"a","x":{"domain":"inner"},"y":["domain","z"]})", "a"},
      {R"({"x":"\"}]","domain":"after"})", "after"},
      {R"({"x":{"y":[1,{"z":"}"},-2.5e3,true,null]},"domain":"after"})", "after"},
      {R"( { "domain" : "spaced" , "bucket" : "b" } )", "spaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    record_ = {};
    // Differs from both the empty default and the values in the rows, so a null that cleared the
    // field would show.
    record_.domain = "preset";
    EXPECT_EQ(ErrorOf(c.input), "ok");
    EXPECT_EQ(record_.domain, c.domain);
  }
}

TEST_F(JsonReaderTest, ReportsTheFirstTypeMismatch) {
  // A number that does not fit is quoted in the text, while a value of the wrong kind is named by
  // its kind only. For int32, 1.5, 1.0 and 1e2 fail because parsing stops before the end of the
  // literal, and 2147483648 because it is one above the range. For uint32, -1 fails because an
  // unsigned parse takes no minus sign.
  const struct {
    std::string input;
    std::string text;
  } cases[] = {
      {R"({"domain":1})", "json: cannot unmarshal number into Rec field domain of type string"},
      {R"({"DOMAIN":1})", "json: cannot unmarshal number into Rec field domain of type string"},
      {R"({"domain":true})", "json: cannot unmarshal bool into Rec field domain of type string"},
      {R"({"domain":false})", "json: cannot unmarshal bool into Rec field domain of type string"},
      {R"({"domain":[]})", "json: cannot unmarshal array into Rec field domain of type string"},
      {R"({"domain":{}})", "json: cannot unmarshal object into Rec field domain of type string"},
      {R"({"bucket":"b","domain":1,"secret_key":true})",
       "json: cannot unmarshal number into Rec field domain of type string"},
      {R"({"errno":"614"})", "json: cannot unmarshal string into Rec field errno of type int32"},
      {R"({"errno":true})", "json: cannot unmarshal bool into Rec field errno of type int32"},
      {R"({"errno":[1]})", "json: cannot unmarshal array into Rec field errno of type int32"},
      {R"({"errno":1.5})", "json: cannot unmarshal number 1.5 into Rec field errno of type int32"},
      {R"({"errno":1.0})", "json: cannot unmarshal number 1.0 into Rec field errno of type int32"},
      {R"({"errno":1e2})", "json: cannot unmarshal number 1e2 into Rec field errno of type int32"},
      {R"({"errno":2147483648})",
       "json: cannot unmarshal number 2147483648 into Rec field errno of type int32"},
      {R"({"errno":-2147483649})",
       "json: cannot unmarshal number -2147483649 into Rec field errno of type int32"},
      {R"({"errno":99999999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999999 into Rec field errno of type int32"},
      {R"({"deadline":-1})",
       "json: cannot unmarshal number -1 into Rec field deadline of type uint32"},
      {R"({"deadline":4294967296})",
       "json: cannot unmarshal number 4294967296 into Rec field deadline of type uint32"},
      {R"({"deadline":4294967295})", "ok"},
      {R"("s")", "json: cannot unmarshal string into value of type Rec"},
      {R"(-1)", "json: cannot unmarshal number into value of type Rec"},
      {R"(true)", "json: cannot unmarshal bool into value of type Rec"},
      {R"([{"domain":"d"}])", "json: cannot unmarshal array into value of type Rec"},
      // An unknown member may hold anything.
      {R"({"x":1,"y":true,"z":[],"w":{}})", "ok"},
  };
  // The text uses the field's name from the table, so "DOMAIN" in the input is still reported as
  // domain. Members are stored in input order and the first failure ends the decoding: in the row
  // with three members bucket is accepted, domain fails, and the wrong type of secret_key is never
  // reached.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ErrorOf(c.input), c.text);
  }
}

TEST(JsonReaderWideTest, ReadsUint64AndBoolFields) {
  // 18446744073709551615 is the largest uint64 and one more is refused; 4294967296 is the first
  // value that 32 bits cannot hold. A bool field takes only the two literals, so neither 1 nor the
  // string "false" is converted.
  const struct {
    std::string input;
    std::string text;
    uint64_t offset;
    bool finished;
  } cases[] = {
      {R"({"offset":18446744073709551615,"finished":true})", "ok", 18446744073709551615u, true},
      {R"({"offset":4294967296,"finished":false})", "ok", 4294967296u, false},
      {R"({"offset":null,"finished":null})", "ok", 7, true},
      {R"({"offset":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into Rec field offset of type uint64", 7,
       true},
      {R"({"offset":-1})", "json: cannot unmarshal number -1 into Rec field offset of type uint64",
       7, true},
      {R"({"offset":"1"})", "json: cannot unmarshal string into Rec field offset of type uint64", 7,
       true},
      {R"({"finished":1})", "json: cannot unmarshal number into Rec field finished of type bool", 7,
       true},
      {R"({"finished":"false"})",
       "json: cannot unmarshal string into Rec field finished of type bool", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Values that no successful row gets by default: the null row must leave 7 and true in place,
    // and the row with "finished":false must change the flag.
    uint64_t offset = 7;
    bool finished = true;
    const std::array<Field, 2> fields = {{{"offset", &offset}, {"finished", &finished}}};
    auto decoded = DecodeFirstValue(c.input, "Rec", fields);
    EXPECT_EQ(decoded ? "ok" : decoded.error().text, c.text);
    // After an error the fields may be partly filled, so they are compared only when decoding
    // succeeded.
    if (decoded) {
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(finished, c.finished);
    }
  }
}

TEST_F(JsonReaderTest, ReadsIntegersThatFitInt32) {
  // 2147483647 and -2147483648 are the two ends of the range and must both be accepted. "-0" is a
  // valid JSON number and is stored as plain 0.
  const struct {
    std::string number;
    int32_t value;
  } cases[] = {
      {"614", 614}, {"0", 0}, {"-0", 0}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Not 0, so the rows that expect 0 pass only if a value was really stored.
    record_.error_number = 7;
    // The member "error" comes first and names no field; it differs from "errno" in its fourth
    // letter, so folding does not bring the two together.
    EXPECT_EQ(ErrorOf(R"({"error":"file exists","errno":)" + c.number + "}"), "ok");
    EXPECT_EQ(record_.error_number, c.value);
  }
  record_.error_number = 7;
  EXPECT_EQ(ErrorOf(R"({"errno":null})"), "ok");
  // Null stores nothing, so the 7 set above is still there and has not become 0.
  EXPECT_EQ(record_.error_number, 7);
}

TEST_F(JsonReaderTest, DecodesStringsAndMendsBadText) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    std::string literal;  // between the quotes of the domain's value
    // Two pairs of rows mark the limits of valid UTF-8. ED 9F BF is U+D7FF and stays, while ED A0
    // 80 would be the surrogate U+D800 and becomes three replacements. F4 8F BF BF is U+10FFFF,
    // the last code point, while F4 90 80 80 lies beyond it and becomes four. C0 AF and E0 80 80
    // are refused as overlong forms.
    std::string decoded;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(a\u0000b)", "a\0b"s},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\x7f",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\x7f"},
      // Each byte that begins no valid UTF-8 sequence becomes one U+FFFD.
      {"a\xE2\x82", "a" + kFffd + kFffd},
      {"\xE2\x82z", kFffd + kFffd + "z"},
      {"\xC0\xAF", kFffd + kFffd},
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xF0\x9F\x98", kFffd + kFffd + kFffd},
      {"\x80\xFF\xF5", kFffd + kFffd + kFffd},
      // A surrogate pair is one character; an unpaired surrogate becomes U+FFFD
      // and what follows it is read on its own.
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\uD83D)", kFffd},
      {R"(\uD83Dx)", kFffd + "x"},
      {R"(\uD83D\u0041)", kFffd + "A"},
      {R"(\uD83D\n)", kFffd + "\n"},
      {R"(\uDE00\uD83D\uDE00)", kFffd + "\xF0\x9F\x98\x80"},
      {R"(\uD83D\uD83D\uDE00)", kFffd + "\xF0\x9F\x98\x80"},
      {R"(\uD83D\uD83D)", kFffd + kFffd},
      {R"(\uDFFF)", kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    record_ = {};
    EXPECT_EQ(ErrorOf("{\"domain\":\"" + c.literal + "\"}"), "ok");
    // Compares whole std::strings, so the zero byte in the middle of "a\0b" and the b after it
    // count.
    EXPECT_EQ(record_.domain, c.decoded);
  }
}

TEST(JsonReaderArrayTest, HandsEachElementToTheReaderInOrder) {
  // An element arrives as it is written in the input, without the blanks around it: strings keep
  // their quotes and nested values stay whole. A null element is handed over as "null", whereas a
  // null in place of the array calls the reader not at all. An object or a string in that place is
  // a mismatch, also without a call.
  const struct {
    std::string input;
    std::string text;  // "ok" or the error
    std::vector<std::string> elements;
  } cases[] = {
      {R"({"items":[]})", "ok", {}},
      {R"({"items":[ ]})", "ok", {}},
      {R"({"items":[1, "a,]" ,{"k":[2,{}]} , null,[]]})",
       "ok",
       {"1", R"("a,]")", R"({"k":[2,{}]})", "null", "[]"}},
      {"{\"items\":\r\n[\ttrue\n,\n-1.5e3\n]}", "ok", {"true", "-1.5e3"}},
      {R"({"items":null})", "ok", {}},
      {R"({"items":{}})", "json: cannot unmarshal object into Rec field items of type array", {}},
      {R"({"items":"x"})", "json: cannot unmarshal string into Rec field items of type array", {}},
      // The reader's own error stops the decoding.
      {R"({"items":[1,"stop",2]})", "stopped at \"stop\"", {"1", R"("stop")"}},
      // A syntax error anywhere wins before any element is handed over.
      {R"({"items":[1,2,]})", "invalid character ']' looking for beginning of value", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> elements;
    // The field stores a pointer to the reader, so it needs a named object that lives until the
    // decode returns.
    const ElementReader reader = [&](std::string_view element) -> Status {
      // Recorded before the check, so the element that stops the decoding is in the list and the 2
      // after it is not.
      elements.emplace_back(element);
      if (element == R"("stop")") return Fail("stopped at " + std::string(element));
      return {};
    };
    const std::array<Field, 1> fields = {{{"items", &reader}}};
    auto decoded = DecodeFirstValue(c.input, "Rec", fields);
    EXPECT_EQ(decoded ? "ok" : decoded.error().text, c.text);
    // Picks out the row where the reader itself failed. Its error text comes back unchanged,
    // without the "json: cannot unmarshal" form, and only the kind is added to it. The syntax
    // error row fails with another kind.
    if (!decoded && c.text.starts_with("stopped")) {
      EXPECT_EQ(decoded.error().failure, Failure::kMismatch);
    }
    EXPECT_EQ(elements, c.elements);
  }
}

// An object member goes whole to its reader, which decodes it as a record of
// its own; each member given hands over its object, and null hands over none.
TEST(JsonReaderObjectTest, HandsTheWholeObjectToTheReader) {
  const struct {
    std::string input;
    std::string text;  // "ok" or the error
    std::vector<std::string> objects;
  } cases[] = {
      {R"({"counts":{}})", "ok", {"{}"}},
      {R"({"counts": {"a":1, "b":[{"c":"}"}]} ,"x":2})", "ok", {R"({"a":1, "b":[{"c":"}"}]})"}},
      {R"({"counts":{"a":1},"counts":{"a":2}})", "ok", {R"({"a":1})", R"({"a":2})"}},
      {R"({"counts":null})", "ok", {}},
      {R"({"counts":[]})", "json: cannot unmarshal array into Rec field counts of type object", {}},
      {R"({"counts":7})", "json: cannot unmarshal number into Rec field counts of type object", {}},
      {R"({"counts":{"stop":1}})", "stopped", {R"({"stop":1})"}},
      // A syntax error anywhere wins before the object is handed over.
      {R"({"counts":{"a":1,}})",
       "invalid character '}' looking for beginning of object key string",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> objects;
    const ObjectReader reader{[&](std::string_view object) -> Status {
      objects.emplace_back(object);
      if (object.find("stop") != std::string_view::npos) return Fail("stopped");
      return {};
    }};
    const std::array<Field, 1> fields = {{{"counts", &reader}}};
    auto decoded = DecodeFirstValue(c.input, "Rec", fields);
    EXPECT_EQ(decoded ? "ok" : decoded.error().text, c.text);
    if (!decoded && c.text == "stopped") {
      EXPECT_EQ(decoded.error().failure, Failure::kMismatch);
    }
    EXPECT_EQ(objects, c.objects);
  }
}

TEST(JsonReaderSeenTest, TellsAMissingMemberFromAZeroOne) {
  // In the first row the stored values equal the starting ones, 0 and "", so only the flags tell
  // that the members were there. A null counts as missing, and a name matched by folding, such as
  // "SIZE", sets the flag like an exact one.
  const struct {
    std::string input;
    bool size_seen;
    bool name_seen;
  } cases[] = {
      {R"({"size":0,"name":""})", true, true},
      {R"({"name":"x"})", false, true},
      {R"({"size":null,"name":null})", false, false},
      {R"({"SIZE":3})", true, false},
      {R"({"other":1})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    uint64_t size = 0;
    std::string name;
    // Decoding only ever sets a flag to true and never clears it, so each row has to start from
    // false.
    bool size_seen = false;
    bool name_seen = false;
    const std::array<Field, 2> fields = {
        {{"size", &size, &size_seen}, {"name", &name, &name_seen}}};
    ASSERT_TRUE(DecodeFirstValue(c.input, "Rec", fields));
    EXPECT_EQ(size_seen, c.size_seen);
    EXPECT_EQ(name_seen, c.name_seen);
  }
}

}  // namespace
}  // namespace platform::json
