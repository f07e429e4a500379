#include "m3u8/driver.h"

#include "m3u8/client.h"
#include "m3u8/config.h"
#include "m3u8/keys_reader.h"
#include "platform/display_text.h"
#include "platform/file.h"

namespace m3u8 {

namespace {

// Every message is one line: texts from outside (a server's body, a key) may
// hold line breaks or terminal escapes, which are shown escaped.
void PrintLine(std::FILE* out, const std::string& message) {
  const std::string text = platform::OneLine(message);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

int RunBatch(std::span<const std::string> args, std::FILE* out) {
  if (args.size() < 2) {
    PrintLine(out, "./unhost <config_file_path>");
    return 0;
  }
  auto config = loadCfg(args[1]);
  if (!config) {
    PrintLine(out, config.error().text);
    return -1;
  }
  // A backup into the bucket itself would be the object itself: the copy is
  // refused as existing and the original then overwritten, leaving no backup.
  if (!config->BucketBak.empty() && config->BucketBak == config->Bucket) {
    PrintLine(out, "invalid configuration: bucket_bak is the same bucket as bucket (\"" +
                       config->Bucket + "\"), so no backup could be kept");
    return -1;
  }

  Client client = Client::New(std::move(*config));
  const Config& cfg = client.config();

  auto file = platform::InputFile::Open(cfg.KeysFileLoc);
  if (!file) {
    PrintLine(out, file.error().text);
    return 1;
  }
  KeysReader keys(std::move(*file));
  while (auto key = keys.Next()) {
    if (!cfg.BucketBak.empty()) {
      // The copy completes before the download, so a backup holds the object
      // as it stood before the rewrite. Without it the original would be lost.
      // A backup already there (an earlier run made it) is all the run needs.
      if (auto copied = client.Copy(*key); !copied) {
        const auto& error = copied.error();
        PrintLine(out,
                  "backup copy of key \"" + *key + "\" into bucket \"" + cfg.BucketBak +
                      "\" failed: " +
                      (error.text.empty() ? "status " + std::to_string(error.status) : error.text));
        return 2;
      }
    }
    if (auto rewritten = client.M3u8RmDomain(*key); !rewritten) {
      PrintLine(out, rewritten.error().text);
      return 2;
    }
  }
  if (keys.error()) {
    // Keys after this point were never handled: the run did not finish.
    PrintLine(out, keys.error()->text);
    return 1;
  }
  return 0;
}

}  // namespace m3u8
