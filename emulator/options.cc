/*
 * Turns the command line into a CommandLine in two stages. ReadOption goes through the arguments
 * from left to right, looks each up in kRows, and either files its values in a map by name or, for
 * the rule options, parses them at once into Options. ParseCommandLine then picks the action from
 * that map, and Serve checks and copies what a serving run needs. Faults of spelling, of missing
 * values and of rules are therefore reported in the order the options stand, while missing or
 * out-of-range settings come up only after all are read.
 */
#include "emulator/options.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <vector>

namespace emulator {

// Kept in step by hand with kRows and kNumbers; nothing derives one from another, so a new option
// has to be entered here as well.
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
using platform::Status;

// Accepts the text only if all of it is a decimal number within low and high, both included.
// "80x", "-1", " 5", the empty text and a value too large for 64 bits each give nullopt.
std::optional<uint64_t> Whole(std::string_view text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Keeps empty fields, so "a::b" gives three and the empty text gives one; callers can rely on the
// count to check the form. The views point into `text`.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t colon = text.find(':', at);
    // Without a further colon the length is huge, and substr cuts it to what is left.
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

// Refuses 0, so a rule's interval is at least 1.
Result<uint64_t> Every(std::string_view text) {
  if (auto every = Whole(text, 1, UINT64_MAX)) return *every;
  return Fail("EVERY must be a whole number from 1");
}

// The ENDPOINT:EVERY that every rule begins with.
Result<DropRule> EndpointAndEvery(std::span<const std::string_view> fields) {
  // Reads two fields without checking that they exist; callers compare the count first.
  auto endpoint = Endpoint(fields[0]);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto every = Every(fields[1]);
  if (!every) return std::unexpected(every.error());
  return DropRule{*endpoint, *every};
}

}  // namespace

Result<FailRule> ParseFailRule(std::string_view text) {
  const auto fields = Fields(text);
  // Exactly three, so a surplus colon is refused as well. "download:3:503" gives the endpoint, 3
  // and 503.
  if (fields.size() != 3) return Fail("not ENDPOINT:EVERY:STATUS");
  auto taken = EndpointAndEvery(fields);
  if (!taken) return std::unexpected(taken.error());
  const auto status = Whole(fields[2], 200, 999);
  if (!status) return Fail("STATUS must be a number from 200 to 999");
  // The cast cannot lose anything, since Whole has capped the status at 999.
  return FailRule{taken->endpoint, taken->every, static_cast<int>(*status)};
}

Result<DropRule> ParseDropRule(std::string_view text) {
  const auto fields = Fields(text);
  if (fields.size() != 2) return Fail("not ENDPOINT:EVERY");
  return EndpointAndEvery(fields);
}

Result<UnmadeRule> ParseUnmadeRule(std::string_view text) {
  // The text has the same form as a drop rule; only the result type differs, which keeps the two
  // kinds apart in Options.
  auto rule = ParseDropRule(text);
  if (!rule) return std::unexpected(rule.error());
  return UnmadeRule{rule->endpoint, rule->every};
}

namespace {

// Every value of every option read so far, by the option's name; a flag's
// list is empty.
using Given = std::map<std::string, std::vector<std::string>, std::less<>>;

// Reads a value as it comes, for an error in the order the options stand.
using Read = Status (*)(std::string_view name, std::string_view value, Options& options);

// --fail, --drop and --unmade: each adds a rule.
template <auto kParse, auto kRules>
Status Rule(std::string_view name, std::string_view value, Options& options) {
  // The parser and the list to append to are template arguments, so that each instance is a plain
  // function fitting the Read pointer of a Row. The rule's type follows from the parser and has to
  // match the list's elements.
  auto rule = kParse(value);
  if (!rule) {
    // Puts the option and its value before the parser's text, which names neither.
    return Fail(std::string(name) + " " + std::string(value) + ": " + rule.error().text);
  }
  (options.*kRules).push_back(*rule);
  return {};
}

// One known option. With `read` set, the value is parsed as soon as it is met; otherwise it waits
// in Given for a later look.
struct Row {
  std::string_view name;
  size_t values;                       // the arguments it takes; one may also follow "="
  std::string_view needs = "a value";  // what is missing, in the error
  Read read = nullptr;                 // nullptr: the values are kept in Given
};

// ReadOption accepts only names listed here. A row with a `read` function must take at least one
// value, because ReadOption hands that function the last one.
constexpr Row kRows[] = {
    {"--help", 0},
    {"-h", 0},
    {"--private", 0},
    {"--cat", 2, "a bucket and a key"},
    {"--fail", 1, "a value", Rule<ParseFailRule, &Options::fail>},
    {"--drop", 1, "a value", Rule<ParseDropRule, &Options::drop>},
    {"--unmade", 1, "a value", Rule<ParseUnmadeRule, &Options::unmade>},
    {"--root", 1},
    {"--bucket", 1},
    {"--stale", 1},
    {"--access-key", 1},
    {"--secret-key", 1},
    {"--secret-key-file", 1},
    {"--listen", 1},
    {"--download-port", 1},
    {"--management-port", 1},
    {"--upload-port", 1},
    {"--keep-alive", 1},
    {"--seed", 1},
    {"--stale-seed", 1},
    {"--list", 1},
    {"--latency", 1},
    {"--threads", 1},
};

// A numeric option and the Options field it sets. The field is an int, so `high` must not exceed
// what an int holds.
struct Number {
  std::string_view name;
  int Options::*field;
  uint64_t low;
  uint64_t high;
  const char* must;
};

// Each name here needs a row in kRows with one value, or it would be refused before Serve could
// look for it. The last text completes the error "NAME must be ...".
constexpr Number kNumbers[] = {
    {"--download-port", &Options::download_port, 0, 65535, "a port number"},
    {"--management-port", &Options::management_port, 0, 65535, "a port number"},
    {"--upload-port", &Options::upload_port, 0, 65535, "a port number"},
    {"--keep-alive", &Options::keep_alive_seconds, 1, 65535, "a number of seconds"},
    {"--latency", &Options::latency_ms, 0, 600000, "a number of milliseconds from 0 to 600000"},
    {"--threads", &Options::threads_per_endpoint, 1, 10000, "a number from 1 to 10000"},
};

// Reads the option at args[i] and the values it takes; moves i past them.
Status ReadOption(std::span<const std::string> args, size_t& i, Given& given, Options& options) {
  const std::string& arg = args[i];
  // Only the first "=" splits, so "--seed=a=b" has the value "a=b". With a single dash nothing is
  // split, and "-h=1" is looked up whole and found unknown.
  const size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
  const std::string name = arg.substr(0, equals);
  const Row* row = std::ranges::find(kRows, name, &Row::name);
  if (row == std::end(kRows)) return Fail("unknown option " + name);
  // Creates the entry even for a flag. Its list stays empty, and its presence in the map is what
  // says the flag was given.
  std::vector<std::string>& values = given[name];
  if (equals != std::string::npos) {
    if (row->values == 0) return Fail(name + " takes no value");
    // The "=" form carries one value, so "--cat=x" is refused even if another argument follows.
    if (row->values != 1) return Fail(name + " needs " + std::string(row->needs));
    values.push_back(arg.substr(equals + 1));
  } else {
    // Counts the arguments after this one: with "--cat b" at the end there is 1 where 2 are
    // needed. i is below the size, so the subtraction cannot wrap.
    if (args.size() - i - 1 < row->values) return Fail(name + " needs " + std::string(row->needs));
    // Values are taken unread, even one that looks like an option: "--root --list" makes "--list"
    // the root. i ends on the last value, and the caller's loop steps past it.
    for (size_t n = 0; n < row->values; ++n) values.push_back(args[++i]);
  }
  if (row->read != nullptr) return row->read(name, values.back(), options);
  return {};
}

// A serving command line's own options, once every option is read.
Status Serve(const Given& given, CommandLine& line) {
  // The last value given counts. It is meant for options that take a value; a flag's list is empty
  // and has no back().
  auto last = [&](std::string_view name) -> const std::string* {
    const auto it = given.find(name);
    return it == given.end() ? nullptr : &it->second.back();
  };
  Options& options = line.options;
  const auto buckets = given.find("--bucket");
  if (buckets == given.end()) return Fail("--bucket is required");
  if (!last("--access-key")) return Fail("--access-key is required");
  // The two sides are equal when both options are missing and when both are given; either way the
  // choice is not clear.
  if (!last("--secret-key") == !last("--secret-key-file")) {
    return Fail("give one of --secret-key and --secret-key-file");
  }
  const std::vector<std::string>& names = buckets->second;
  for (auto it = names.begin() + 1; it < names.end(); ++it) {
    // Searches only the names before this one. A result equal to `it` means none matched; for "a",
    // "b", "a" the third finds the first and is refused.
    if (std::find(names.begin(), it, *it) != it) return Fail("--bucket " + *it + " given twice");
  }
  options.bucket = names.front();
  options.other_buckets.assign(names.begin() + 1, names.end());
  // Leaves the field as it was when the option is missing, so the defaults in Options and
  // CommandLine stand.
  auto take = [&](std::string_view name, auto& field) {
    if (const std::string* value = last(name)) field = *value;
  };
  take("--access-key", options.access_key);
  take("--secret-key", options.secret_key);
  take("--secret-key-file", line.secret_key_file);
  take("--listen", options.listen);
  take("--seed", line.seed);
  take("--stale-seed", line.stale_seed);
  for (const Number& number : kNumbers) {
    const std::string* text = last(number.name);
    if (text == nullptr) continue;
    const auto value = Whole(*text, number.low, number.high);
    if (!value) return Fail(std::string(number.name) + " must be " + number.must);
    // The range check comes first, so the value fits an int.
    options.*number.field = static_cast<int>(*value);
  }
  return {};
}

}  // namespace

// Help needs nothing else, listing and printing need --root, and serving needs the further options
// that Serve checks. The tests below stand in that order, so --list wins over --cat, and both win
// over serving.
Result<CommandLine> ParseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  Given given;
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto read = ReadOption(args, i, given, line.options); !read) {
      return std::unexpected(read.error());
    }
    // What stands after a request for help is not read.
    if (given.contains("--help") || given.contains("-h")) {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
  }
  line.options.private_download = given.contains("--private");
  if (const auto stale = given.find("--stale"); stale != given.end()) {
    line.options.stale_keys = stale->second;
  }
  const auto root = given.find("--root");
  if (root == given.end()) return Fail("--root is required");
  // The list has an element whenever the entry exists, since ReadOption fails when the value is
  // missing.
  line.options.root = root->second.back();
  if (const auto list = given.find("--list"); list != given.end()) {
    line.action = CommandLine::Action::kList;
    line.bucket = list->second.back();
    return line;
  }
  if (const auto cat = given.find("--cat"); cat != given.end()) {
    // The last --cat counts, as the last value of any option.
    line.action = CommandLine::Action::kCat;
    // Values are stored in pairs, bucket then key. After two --cat options the list is b1, k1, b2,
    // k2, and the last but one is b2.
    line.bucket = cat->second.end()[-2];
    line.key = cat->second.back();
    return line;
  }
  if (auto served = Serve(given, line); !served) return std::unexpected(served.error());
  return line;
}

}  // namespace emulator
