#pragma once

// What the emulator's tests share: requests built as the tool builds them,
// independently of its code, and a fixture that runs one emulator on loopback
// ports over a temporary folder.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "platform/crypto.h"
#include "testing/temp_dir.h"

namespace emulator {

inline constexpr char kBoundary[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";

struct Field {
  std::string name;
  std::string content;
  std::optional<std::string> filename = std::nullopt;
};

// A form laid out as the upload client lays it out: the first delimiter alone,
// each later one after the CR LF that ends the previous content.
inline std::string Form(const std::vector<Field>& fields) {
  std::string body;
  for (const Field& field : fields) {
    body += body.empty() ? "--" : "\r\n--";
    body += kBoundary;
    body += "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"";
    if (field.filename) body += "; filename=\"" + *field.filename + "\"";
    body += "\r\n\r\n" + field.content;
  }
  return body + "\r\n--" + kBoundary + "--\r\n";
}

inline std::string FormType() { return std::string("multipart/form-data; boundary=") + kBoundary; }

inline std::string Token(std::string_view policy, std::string_view access_key = "AK",
                         std::string_view secret_key = "SK") {
  const std::string encoded = platform::Base64UrlEncode(policy);
  return std::string(access_key) + ":" +
         platform::Base64UrlEncode(platform::HmacSha1(secret_key, encoded)) + ":" + encoded;
}

inline std::string Policy(std::string_view scope, int64_t deadline) {
  return "{\"scope\":\"" + std::string(scope) + "\",\"deadline\":" + std::to_string(deadline) + "}";
}

inline std::string ScopeOf(std::string_view key) {
  // JSON-escape what the keys of these tests hold.
  std::string out = "demo:";
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\0') {
      out += "\\u0000";
      continue;
    }
    out += c;
  }
  return out;
}

inline std::string QBox(std::string_view path, std::string_view access_key = "AK",
                        std::string_view secret_key = "SK") {
  return "QBox " + std::string(access_key) + ":" +
         platform::Base64UrlEncode(platform::HmacSha1(secret_key, std::string(path) + "\n"));
}

inline std::string Entry(std::string_view bucket_key) {
  return platform::Base64UrlEncode(bucket_key);
}

// Percent-encodes every byte but the unreserved ones and "/", as a download
// client does for bytes that may not stand in a path.
inline std::string EncodePath(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (char byte : key) {
    const auto c = static_cast<unsigned char>(byte);
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += byte;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A management request with its Authorization (empty for none), and the
// status and exact body the emulator must answer it with.
struct ManagementCase {
  const char* name;
  std::string target;
  std::string authorization;
  int status;
  const char* body;
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Restart([](Options&) {});
  }
  // Starts the emulator anew over the same folder, with options of the test's.
  void Restart(const std::function<void(Options&)>& change) {
    emulator_.reset();
    Options options;
    options.root = root_ + "/root";
    options.access_key = "AK";
    options.secret_key = "SK";
    options.bucket = "demo";
    options.other_buckets = {"bak", "other"};
    options.keep_alive_seconds = 1;
    change(options);
    auto started = Emulator::Start(options);
    ASSERT_TRUE(started) << started.error().text;
    emulator_ = std::move(*started);
  }
  void TearDown() override { emulator_.reset(); }

  std::unique_ptr<httplib::Client> Client(int port) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_url_encode(false);  // paths go out exactly as the tests write them
    // cpp-httplib gives up reading after 5 seconds, which a loaded machine
    // running sanitized builds side by side can take to answer.
    client->set_connection_timeout(60);
    client->set_read_timeout(60);
    client->set_write_timeout(60);
    return client;
  }

  // Checks the form every management and upload reply has, and returns the body.
  std::string Judge(const httplib::Result& result, int status) {
    if (!result) {
      ADD_FAILURE() << "no response";
      return {};
    }
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    const std::string id = result->get_header_value("X-Reqid");
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(request_ids_.insert(id).second) << "X-Reqid repeated: " << id;
    return result->body;
  }

  httplib::Result Copy(const std::string& path, const std::string& authorization) {
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    return Client(emulator_->management_port())
        ->Post(path.c_str(), headers, "", 0, "application/x-www-form-urlencoded");
  }

  // A client's closed connection is counted closed once the server has seen
  // it end, a moment later.
  void AwaitConnectionsClosed() {
    for (int i = 0; i < 5000; ++i) {
      const Stats stats = emulator_->stats();
      if (stats.download.open_connections + stats.management.open_connections +
              stats.upload.open_connections ==
          0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "connections still open: " << emulator_->stats().Json();
  }

  httplib::Result Upload(const std::string& body, const std::string& type = FormType()) {
    return Client(emulator_->upload_port())->Post("/", body, type.c_str());
  }

  void ExpectAnswers(std::span<const ManagementCase> cases) {
    for (const ManagementCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Judge(Copy(c.target, c.authorization), c.status), c.body);
    }
  }

  // A management call signed over its path and query, as the tool signs it,
  // with no body.
  httplib::Result Call(const std::string& target) { return Copy(target, QBox(target)); }

  // Stores `bytes` under the key through the upload endpoint, as the tool
  // does; the reply's body.
  std::string UploadObject(std::string_view bucket, std::string_view key, std::string_view bytes) {
    const int64_t deadline = static_cast<int64_t>(std::time(nullptr)) + 3600;
    const std::string scope = std::string(bucket) + ":" + std::string(key);
    return Judge(Upload(Form({{"token", Token(Policy(scope, deadline))},
                              {"key", std::string(key)},
                              {"file", std::string(bytes), "f"}})),
                 200);
  }

  const testing_support::TempDir dir_{"emulator"};
  const std::string root_ = dir_.path();
  std::unique_ptr<Emulator> emulator_;
  std::set<std::string> request_ids_;
};

}  // namespace emulator
