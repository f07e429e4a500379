#include "emulator/options.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <vector>

namespace emulator {

const char kUsage[] =
    "usage: unhost-emulator --root DIR --bucket NAME [--bucket NAME]... --access-key AK"
    " (--secret-key SK | --secret-key-file FILE) [--listen ADDR] [--download-port N]"
    " [--management-port N] [--upload-port N] [--keep-alive SECONDS] [--seed DIR]"
    " [--private] [--stale KEY]... [--stale-seed DIR] [--latency MS]"
    " [--fail ENDPOINT:EVERY:STATUS]... [--drop ENDPOINT:EVERY]... [--unmade ENDPOINT:EVERY]..."
    " [--threads N]\n"
    "       unhost-emulator --root DIR --list BUCKET\n"
    "       unhost-emulator --root DIR --cat BUCKET KEY\n"
    "Only the buckets given exist; the first is the download domain's and receives the\n"
    "files of --seed DIR, each under its path relative to DIR. --private serves only signed\n"
    "download addresses. --stale KEY makes the download domain answer the bytes KEY held\n"
    "before it was last overwritten; they are kept in memory only, so after a restart KEY\n"
    "answers its current bytes until it is overwritten again. --stale-seed DIR makes each\n"
    "file of DIR, keyed as by --seed, the download domain's stale copy of that key until the\n"
    "key is overwritten. ENDPOINT is download, management, upload or listing.\n"
    "--latency holds every answer back MS milliseconds. --fail answers every EVERY-th\n"
    "request of ENDPOINT with STATUS and {\"error\":\"injected fault\"} and no effect; --drop\n"
    "lets every EVERY-th request of ENDPOINT take effect, then cuts its answer after half its\n"
    "body and closes the connection; --unmade answers every EVERY-th request of ENDPOINT as\n"
    "if it took effect, but copies or stores nothing for it. --threads is the connections\n"
    "each endpoint serves at once (default 4096), each on a thread started when needed.\n"
    "While it runs, POST /_put/<entry> on the management port (unsigned; entry: URL-safe\n"
    "Base64 of BUCKET:KEY) stores its body as the object, as a third party's update would.\n";

namespace {

using platform::Fail;
using platform::Result;

std::optional<uint64_t> Whole(std::string_view text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t colon = text.find(':', at);
    fields.push_back(text.substr(at, colon - at));
    if (colon == std::string_view::npos) return fields;
    at = colon + 1;
  }
}

Result<EndpointKind> Endpoint(std::string_view name) {
  if (auto kind = EndpointNamed(name)) return *kind;
  return Fail("no endpoint named \"" + std::string(name) +
              "\" (download, management, upload or listing)");
}

Result<uint64_t> Every(std::string_view text) {
  if (auto every = Whole(text, 1, UINT64_MAX)) return *every;
  return Fail("EVERY must be a whole number from 1");
}

}  // namespace

Result<FailRule> ParseFailRule(std::string_view text) {
  const auto fields = Fields(text);
  if (fields.size() != 3) return Fail("not ENDPOINT:EVERY:STATUS");
  auto endpoint = Endpoint(fields[0]);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto every = Every(fields[1]);
  if (!every) return std::unexpected(every.error());
  const auto status = Whole(fields[2], 200, 999);
  if (!status) return Fail("STATUS must be a number from 200 to 999");
  return FailRule{*endpoint, *every, static_cast<int>(*status)};
}

Result<DropRule> ParseDropRule(std::string_view text) {
  const auto fields = Fields(text);
  if (fields.size() != 2) return Fail("not ENDPOINT:EVERY");
  auto endpoint = Endpoint(fields[0]);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto every = Every(fields[1]);
  if (!every) return std::unexpected(every.error());
  return DropRule{*endpoint, *every};
}

Result<UnmadeRule> ParseUnmadeRule(std::string_view text) {
  auto rule = ParseDropRule(text);
  if (!rule) return std::unexpected(rule.error());
  return UnmadeRule{rule->endpoint, rule->every};
}

Result<CommandLine> ParseCommandLine(std::span<const std::string> args) {
  static constexpr std::string_view kValued[] = {
      "--root",   "--bucket",        "--access-key",      "--secret-key",  "--secret-key-file",
      "--listen", "--download-port", "--management-port", "--upload-port", "--keep-alive",
      "--seed",   "--list",          "--latency",         "--threads",     "--fail",
      "--drop",   "--stale",         "--unmade",          "--stale-seed"};
  CommandLine line;
  std::map<std::string, std::string, std::less<>> values;
  bool cat = false;
  std::vector<std::string> buckets;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--help" || name == "-h") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (name == "--private") {
      line.options.private_download = true;
      continue;
    }
    if (name == "--cat") {
      if (i + 2 >= args.size()) return Fail("--cat needs a bucket and a key");
      cat = true;
      line.bucket = args[i + 1];
      line.key = args[i + 2];
      i += 2;
      continue;
    }
    std::string value;
    const size_t equals = name.find('=');
    const bool inline_value = name.starts_with("--") && equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (std::ranges::find(kValued, name) == std::end(kValued)) {
      return Fail("unknown option " + name);
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) return Fail(name + " needs a value");
      value = args[++i];
    }
    if (name == "--fail") {
      auto rule = ParseFailRule(value);
      if (!rule) return Fail("--fail " + value + ": " + rule.error().text);
      line.options.fail.push_back(*rule);
    } else if (name == "--drop") {
      auto rule = ParseDropRule(value);
      if (!rule) return Fail("--drop " + value + ": " + rule.error().text);
      line.options.drop.push_back(*rule);
    } else if (name == "--unmade") {
      auto rule = ParseUnmadeRule(value);
      if (!rule) return Fail("--unmade " + value + ": " + rule.error().text);
      line.options.unmade.push_back(*rule);
    } else if (name == "--bucket") {
      buckets.push_back(value);
    } else if (name == "--stale") {
      line.options.stale_keys.push_back(value);
    } else {
      values[name] = value;
    }
  }
  auto given = [&](std::string_view name) { return values.contains(name); };
  auto get = [&](std::string_view name) {
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };

  if (!given("--root")) return Fail("--root is required");
  line.options.root = get("--root");
  if (given("--list")) {
    line.action = CommandLine::Action::kList;
    line.bucket = get("--list");
    return line;
  }
  if (cat) {
    line.action = CommandLine::Action::kCat;
    return line;
  }

  Options& options = line.options;
  if (buckets.empty()) return Fail("--bucket is required");
  if (!given("--access-key")) return Fail("--access-key is required");
  if (given("--secret-key") == given("--secret-key-file")) {
    return Fail("give one of --secret-key and --secret-key-file");
  }
  for (size_t i = 1; i < buckets.size(); ++i) {
    if (std::ranges::find(buckets.begin(), buckets.begin() + static_cast<ptrdiff_t>(i),
                          buckets[i]) != buckets.begin() + static_cast<ptrdiff_t>(i)) {
      return Fail("--bucket " + buckets[i] + " given twice");
    }
  }
  options.bucket = buckets.front();
  options.other_buckets.assign(buckets.begin() + 1, buckets.end());
  options.access_key = get("--access-key");
  if (given("--secret-key")) {
    options.secret_key = get("--secret-key");
  } else {
    line.secret_key_file = get("--secret-key-file");
  }
  if (given("--listen")) options.listen = get("--listen");
  if (given("--seed")) line.seed = get("--seed");
  if (given("--stale-seed")) line.stale_seed = get("--stale-seed");

  struct Number {
    std::string_view name;
    int* field;
    uint64_t low;
    uint64_t high;
    const char* must;
  };
  const Number numbers[] = {
      {"--download-port", &options.download_port, 0, 65535, "a port number"},
      {"--management-port", &options.management_port, 0, 65535, "a port number"},
      {"--upload-port", &options.upload_port, 0, 65535, "a port number"},
      {"--keep-alive", &options.keep_alive_seconds, 1, 65535, "a number of seconds"},
      {"--latency", &options.latency_ms, 0, 600000, "a number of milliseconds from 0 to 600000"},
      {"--threads", &options.threads_per_endpoint, 1, 10000, "a number from 1 to 10000"},
  };
  for (const Number& number : numbers) {
    if (!given(number.name)) continue;
    const auto value = Whole(get(number.name), number.low, number.high);
    if (!value) return Fail(std::string(number.name) + " must be " + number.must);
    *number.field = static_cast<int>(*value);
  }
  return line;
}

}  // namespace emulator
