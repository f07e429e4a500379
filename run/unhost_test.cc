// Runs the built `unhost` program and checks what a user sees: its one-line
// messages on standard output, nothing on standard error, the exit status, and
// the requests that reached a loopback server standing in for the download
// domain and the service.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <mutex>

#include "platform/crypto.h"
#include "storage/zone_table.h"
#include "testing/config_json.h"
#include "testing/loopback_server.h"
#include "testing/program_test.h"

namespace {

using testing_support::ConfigJson;
using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Tests write their input files, pass the resulting paths to Run as arguments, and compare the
// captured standard output and exit status. A test that needs a server starts it before calling
// Config, because the configuration has to name that server.
class UnhostProgram : public testing_support::ProgramTest {
 protected:
  UnhostProgram() : ProgramTest("unhost-e2e") {}

  std::string Write(const std::string& name, std::string_view bytes) {
    return temp_.Write(name, bytes);
  }

  // A configuration naming `server` for the download domain and both service
  // endpoints.
  std::string Config(const LoopbackServer& server, std::string_view keys,
                     std::string_view bucket_bak = "") {
    // What WriteConfig returns is the configuration's path, which tests hand straight to Run. With
    // a non-empty `bucket_bak` the program copies a key into that bucket before it fetches the
    // key.
    WriteKeys(keys);
    return WriteConfig(server, std::string(bucket_bak));
  }
};

// A body that names no host, such as "seg/1.ts", leads to no upload, so a test that wants to see a
// POST must serve an absolute URL.
Reply Playlist(std::string_view body) { return MakeReply(200, "OK", {}, body); }

TEST_F(UnhostProgram, UsageLineWithoutArgument) {
  auto run = Run({});
  EXPECT_EQ(run.out, "./unhost <config_file_path>\n");
  // A run without arguments counts as a success, unlike one whose configuration cannot be read,
  // which ends with 255.
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(UnhostProgram, VersionNamesTheLibrariesItRunsWith) {
  auto run = Run({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  // The shared libraries this test runs with are those the program loads.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // libcurl leaves this pointer null when it is built without TLS, and appending a null pointer to
  // the string below would be undefined behaviour, so the test has to stop here.
  ASSERT_NE(curl->ssl_version, nullptr);
  const std::string libraries = std::string("libcurl: ") + curl->version +
                                "\nTLS library: " + curl->ssl_version + "\nzlib: " + zlibVersion() +
                                "\n";
  const std::string endpoints =
      "unhost 1.0.0\nmanagement host: " + storage::ManagementHost() +
      "\nupload host: " + storage::ZoneTable(0)->FormUploaderUploadHosts().front() +
      "\nlisting host: " + storage::ListingHost() + "\n";
  // Start and end are compared apart, which leaves room for lines between them. The newline put
  // before `libraries` makes sure that "libcurl: " begins a line.
  EXPECT_TRUE(run.out.starts_with(endpoints)) << run.out;
  EXPECT_TRUE(run.out.ends_with("\n" + libraries)) << run.out;
}

TEST_F(UnhostProgram, ConfigurationErrorsEndWithStatus255) {
  // An empty file is reported as EOF, but one that ends inside an object as unexpected EOF. For
  // the byte-order mark the message shows its first byte, 0xEF, as the character with that code,
  // so the {} behind it does not make the file valid.
  struct Case {
    std::string name, file, out;
  } cases[] = {
      {"empty", "", "EOF\n"},
      {"cut", "{\"domain\":\"x\"", "unexpected EOF\n"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "invalid character 'ï' looking for beginning of value\n"},
      {"number for a string", "{\"domain\":1}",
       "json: cannot unmarshal number into Config field domain of type string\n"},
      {"null", "null", "json: cannot unmarshal null into value of type Config\n"},
      {"backup into the bucket itself", "{\"bucket\":\"v\",\"bucket_bak\":\"v\"}",
       "invalid configuration: bucket_bak is the same bucket as bucket (\"v\"), so no backup "
       "could be kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run({Write("config.json", c.file)});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, 255);
  }
  // The second argument changes nothing: the message and status are those of the first argument's
  // missing file.
  auto missing = Run({dir_ + "/none.json", "ignored second argument"});
  EXPECT_EQ(missing.out, "open " + dir_ + "/none.json: no such file or directory\n");
  EXPECT_EQ(missing.exit_code, 255);
}

TEST_F(UnhostProgram, KeysFileErrorsEndWithStatus1) {
  // The verb tells how far the program got: a directory can be opened and fails at the read, while
  // the other cases fail at the open. The NUL is built as a one-character std::string because a
  // literal holding it would be appended as a C string and add nothing.
  struct Case {
    std::string name, keys_file_loc, out;
  } cases[] = {
      {"empty path", "", "open : no such file or directory\n"},
      {"missing", dir_ + "/none.txt", "open " + dir_ + "/none.txt: no such file or directory\n"},
      // The path is never cut at the NUL, which would name another file; it
      // is the operator's own, so it is shown as written.
      {"NUL in path", dir_ + std::string(1, '\0') + "x",
       "open " + dir_ + std::string(1, '\0') + "x: invalid argument\n"},
      {"directory", dir_, "read " + dir_ + ": is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run({Write("config.json", ConfigJson({{"keys_file_loc", c.keys_file_loc}}))});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, 1);
  }
  // A read error shown as written still comes before the summary, the last line.
  auto summed = Run({"--summary", Write("dir-config.json", ConfigJson({{"keys_file_loc", dir_}}))});
  // Comparing the start alone fixes the order of the two lines and the count of 0 keys, and leaves
  // the rest of the summary open.
  EXPECT_TRUE(summed.out.starts_with("read " + dir_ + ": is a directory\nsummary: 0 keys handled"))
      << summed.out;
  EXPECT_EQ(summed.exit_code, 1);
}

// The paths the operator configured are shown byte for byte in the file
// errors, whatever they hold; a server's text with the same bytes is still
// shown escaped, on one line.
TEST_F(UnhostProgram, ConfiguredPathsAreShownAsWritten) {
  // Holds backspace, form feed, newline, carriage return, tab and DEL. The hex escape ends before
  // the g, which is no hex digit, so the last two bytes are 0x7f and 'g'.
  const std::string odd = "a\bb\fc\nd\re\tf\x7fg";
  const std::string shown_escaped = R"(a\x08b\x0cc\nd\re\tf\x7fg)";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    // A secret file that cannot be opened counts as a configuration error and gives 255, while a
    // keys file that cannot be opened gives 1.
    int status;
  } cases[] = {
      {"configuration file",
       {dir_ + "/" + odd},
       "open " + dir_ + "/" + odd + ": no such file or directory\n",
       255},
      {"keys file",
       {Write("keys-config.json", ConfigJson({{"keys_file_loc", dir_ + "/" + odd}}))},
       "open " + dir_ + "/" + odd + ": no such file or directory\n",
       1},
      {"keys file with a NUL",
       {Write("nul-config.json", ConfigJson({{"keys_file_loc", odd + std::string(1, '\0')}}))},
       "open " + odd + std::string(1, '\0') + ": invalid argument\n",
       1},
      {"secret file",
       {Write("secret-config.json", ConfigJson({{"secret_key_file", dir_ + "/" + odd}}))},
       "open " + dir_ + "/" + odd + ": no such file or directory\n",
       255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, c.status);
  }

  // The upload's refusal carries the service's own message.
  LoopbackServer server([&](const RecordedRequest& request) {
    // The line needs a host: with nothing to strip there would be no upload, and the refusal below
    // would never be sent.
    if (request.method == "GET") return Playlist("http://h/a.ts\n");
    // The raw strings carry JSON escapes such as \b, which become control bytes when the answer is
    // parsed. DEL is spliced in as a plain byte between them. The message so decoded equals `odd`.
    return MakeReply(400, "Bad Request", {{"Content-Type", "application/json"}},
                     R"({"error":"a\bb\fc\nd\re\tf)"
                     "\x7f"
                     R"(g"})");
  });
  auto refused = Run({Config(server, "k\n")});
  EXPECT_EQ(refused.out, shown_escaped + "\n");
  EXPECT_EQ(refused.exit_code, 2);
}

TEST_F(UnhostProgram, EveryLineIsAKeyInOrder) {
  // The playlist names no host, so no upload follows and the server sees one GET per key.
  LoopbackServer server([](const RecordedRequest&) { return Playlist("#EXTM3U\nseg/1.ts\n"); });
  // Four keys come out of this text: the carriage return before a newline is dropped, the blank
  // line is a key of its own (asked for as "/"), and "last" counts although no newline ends it.
  auto run = Run({Config(server, "a\r\n\r\nb c\r\nlast")});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/a", "/", "/b%20c", "/last"}));
}

TEST_F(UnhostProgram, EmptyKeysFileSendsNothing) {
  LoopbackServer server([](const RecordedRequest&) { return Playlist(""); });
  // A file without bytes has no lines, so it does not yield the empty key that a blank line would.
  auto run = Run({Config(server, "")});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UnhostProgram, TooLongLineStopsTheRunAfterTheEarlierKeys) {
  LoopbackServer server([](const RecordedRequest&) { return Playlist(""); });
  const std::string config = Config(server, "a\nb\n" + std::string(65536, 'x') + "\nc\n");
  auto run = Run({config});
  EXPECT_EQ(run.out, dir_ + "/keys.txt:3: line too long (more than 65535 bytes)\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UnhostProgram, FailingKeyStopsTheRunWithStatus2) {
  LoopbackServer server([](const RecordedRequest& request) {
    // The error page would pass for a playlist with a host to strip. If its body were used, an
    // upload would show as a further request.
    if (request.target == "/k3") return MakeReply(404, "Not Found", {}, "http://not/a/playlist\n");
    return Playlist("#EXTM3U\n");
  });
  auto run = Run({Config(server, "k1\nk2\nk3\nk4\nk5\n")});
  EXPECT_EQ(run.out,
            "Get http://127.0.0.1:" + std::to_string(server.port()) + "/k3: 404 Not Found\n");
  EXPECT_EQ(run.exit_code, 2);
  // These are k1, k2 and k3; the failed key is not asked for again, and k4 and k5 are not reached.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(UnhostProgram, KeyIsEscapedInTheAddressButNotInTheUpload) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.method == "POST")
      return MakeReply(200, "OK", {{"Content-Type", "application/json"}}, "{}");
    return Playlist("http://cdn1:8080/seg/1.ts\n");
  });
  auto run = Run({Config(server, "a?b#c%d.m3u8\n")});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/a%3Fb%23c%25d.m3u8");
  EXPECT_NE(requests[1].body.find("name=\"key\"\r\n\r\na?b#c%d.m3u8\r\n"), std::string::npos);
  // The blank line before and the boundary's "--" after show that the form's file part holds the
  // rewritten line and nothing else.
  EXPECT_NE(requests[1].body.find("\r\n\r\n/seg/1.ts\n\r\n--"), std::string::npos);
}

TEST_F(UnhostProgram, BackupCopyComesFirstAndItsFailureStopsTheRun) {
  // Copies of "exists" are refused as existing (a backup is already there),
  // copies of "broken" fail for another reason.
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target.starts_with("/copy/")) {
      // The closing slash ends the encoded source entry, so a longer entry that begins with the
      // same characters does not match.
      const std::string exists = "/copy/" + platform::Base64UrlEncode("videos:exists") + "/";
      const std::string broken = "/copy/" + platform::Base64UrlEncode("videos:broken") + "/";
      const std::vector<std::pair<std::string, std::string>> json = {
          {"Content-Type", "application/json"}};
      if (request.target.starts_with(exists))
        return MakeReply(614, "", json, "{\"error\":\"file exists\"}");
      // The body is empty, so the program has no message from the service and prints "status 599"
      // instead.
      if (request.target.starts_with(broken)) return MakeReply(599, "", json, "");
      return MakeReply(200, "OK", json, "{}");
    }
    return Playlist("#EXTM3U\n");
  });
  auto run = Run({Config(server, "new\nexists\nbroken\nnever\n", "backup")});
  EXPECT_EQ(run.out, "backup copy of key \"broken\" into bucket \"backup\" failed: status 599\n");
  EXPECT_EQ(run.exit_code, 2);
  std::vector<std::string> seen;
  for (const auto& request : server.requests())
    seen.push_back(request.method + " " + request.target);
  const std::string copy = "POST /copy/";
  // "new" and "exists" give a copy and a GET each, "broken" gives its copy alone, and "never"
  // gives nothing: 2 + 2 + 1. The playlist names no host, so no upload adds to the count.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], copy + platform::Base64UrlEncode("videos:new") + "/" +
                         platform::Base64UrlEncode("backup:new"));
  EXPECT_EQ(seen[1], "GET /new");
  EXPECT_EQ(seen[2], copy + platform::Base64UrlEncode("videos:exists") + "/" +
                         platform::Base64UrlEncode("backup:exists"));
  EXPECT_EQ(seen[3], "GET /exists");
  EXPECT_TRUE(seen[4].starts_with(copy + platform::Base64UrlEncode("videos:broken")));
}

TEST_F(UnhostProgram, UploadRefusalIsPrintedWithStatus2) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.method == "POST") {
      return MakeReply(401, "Unauthorized", {{"Content-Type", "application/json"}},
                       "{\"error\":\"bad token\"}");
    }
    return Playlist("http://cdn1/seg/1.ts\n");
  });
  auto run = Run({Config(server, "a.m3u8\nb.m3u8\n")});
  EXPECT_EQ(run.out, "bad token\n");
  EXPECT_EQ(run.exit_code, 2);
  // The GET and the refused POST of a.m3u8; b.m3u8 is never fetched.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
