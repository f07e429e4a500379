/*
 * Splits URL text into parts, puts the parts back together and resolves one URL against another.
 * ParseUrl keeps the path twice: raw_path as written and path with its escapes resolved. The
 * methods that write a URL start from raw_path through EscapedPath, so an escape survives the
 * round trip, and ResolveReference merges and trims paths in that escaped form before it decodes
 * the result. Failures travel as Result or Status values, and ParseUrl puts the URL text in front
 * of the reason.
 */
#include "platform/url.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsUnreserved(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}
// A byte that may stand unescaped in a path on the request line.
bool IsPathByte(unsigned char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}

// `bytes` with every byte that `stays` refuses written as "%XX", in upper-case
// hexadecimal: the one escaping loop of keys and paths.
template <class Stays>
std::string EscapeBytes(std::string_view bytes, const Stays& stays) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Runs of bytes that stay are copied whole: most paths have no byte to
  // escape at all.
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (stays(c)) continue;
    // For "a b" this appends "a" at i = 1, then "%20" follows, and run becomes 2 so that the final
    // append adds "b".
    out.append(bytes.data() + run, i - run);
    const char escape[] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
    out.append(escape, sizeof escape);
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
  return out;
}

// Resolves percent-escapes; every "%" must begin one.
Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The text between escapes is copied whole.
  size_t i = 0;
  for (size_t escape = text.find('%'); escape != std::string_view::npos;
       escape = text.find('%', i)) {
    out.append(text.data() + i, escape - i);
    i = escape;
    // Both digits must lie inside the text: in "%4", i + 2 is 2, the size, so the escape is
    // refused.
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
      return Fail("invalid URL escape \"" +
                  std::string(text.substr(i, std::min<size_t>(3, text.size() - i))) + "\"");
    }
    out += static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
    // The search goes on in the input after the escape, so a decoded "%" is not read again:
    // "%2541" becomes "%41".
    i += 3;
  }
  out.append(text.data() + i, text.size() - i);
  return out;
}

Status CheckHost(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      return Fail("invalid port \"" + std::string(rest) + "\" after host");
    }
    name = host.substr(0, close + 1);
    if (!rest.empty()) {
      for (unsigned char c : rest.substr(1)) {
        if (!IsDigit(c)) return Fail("invalid port \"" + std::string(rest) + "\" after host");
      }
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    for (unsigned char c : port.substr(1)) {
      if (!IsDigit(c)) return Fail("invalid port \"" + std::string(port) + "\" after host");
    }
    name = host.substr(0, colon);
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    if (c >= 0x80 || IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '[' || c == ']' ||
        c == '<' || c == '>' || c == '"') {
      continue;
    }
    if (c == '%' && i + 2 < name.size() && IsHex(name[i + 1]) && IsHex(name[i + 2])) {
      i += 2;
      continue;
    }
    return Fail("invalid character \"" + std::string(1, static_cast<char>(c)) + "\" in host name");
  }
  return {};
}

}  // namespace

// Keeps the segments as a stack that ".." pops: "/a/b/../c/." goes from a, b to a, then to a, c,
// and gives "/a/c/". A ".." on an empty stack is dropped.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 1;
  bool trailing_slash = false;
  // The <= lets a path that ends in "/" yield one more, empty segment, so "/a/" keeps its final
  // slash.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(segment);
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& segment : out) {
    result += '/';
    result += segment;
  }
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

// Escapes "%" too unless `keep` has it, so text that is already escaped is escaped again: "%20"
// becomes "%2520".
std::string PercentEncode(std::string_view bytes, std::string_view keep) {
  return EscapeBytes(bytes, [keep](unsigned char c) {
    return IsUnreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string Url::EscapedPath() const {
  // The written form is kept (so an escaped "/" stays escaped); only bytes that
  // may not stand on a request line are encoded. Its escapes were checked when
  // it was parsed.
  return EscapeBytes(raw_path, [](unsigned char c) { return IsPathByte(c) || c == '%'; });
}

std::string Url::RequestTarget() const {
  std::string target = EscapedPath();
  if (target.empty()) target = "/";
  if (force_query || !raw_query.empty()) target += "?" + raw_query;
  return target;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
  }
  out += EscapedPath();
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  return out;
}

std::string Url::Redacted() const {
  const size_t colon = userinfo.find(':');
  if (colon == std::string::npos) return String();
  // Works on a copy, cut at the first ":", so a password that has colons itself is hidden whole.
  Url shown = *this;
  shown.userinfo = userinfo.substr(0, colon) + ":***";
  return shown.String();
}

std::string Url::Hostname() const {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    // "[::1]:80" has close = 4 and gives the 3 characters "::1"; without a "]" everything after
    // "[" is returned.
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.rfind(':'));
}

std::string Url::Port() const {
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos) return "";
  // In "[::1]" the last colon, at 2, lies before the "]" at 4 and so belongs to the address, not
  // to a port.
  if (!host.empty() && host.front() == '[' && host.find(']') > colon) return "";
  return host.substr(colon + 1);
}

// Cuts off the fragment, the scheme, the query and the authority in that order, and what remains
// is the path. The order matters: with the fragment gone first, a "?" inside it starts no query,
// and with the query gone, a "/" or "@" in it cannot be taken for part of the authority.
Result<Url> ParseUrl(std::string_view text) {
  auto fail = [&](std::string reason) {
    return Fail("parse " + std::string(text) + ": " + reason);
  };
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return fail("net/url: invalid control character in URL");
  }
  Url url;
  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // A scheme ends at the first ":" if only letters, digits, "+", "-" and "." come before it and
  // the first is a letter. Thus "cdn1:8080/x" has the scheme "cdn1", while "httpcdn1/a" stops at
  // "/" and has none.
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      url.scheme = std::string(rest.substr(0, i));
      std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    // Set only for a bare "?", which an empty raw_query alone could not tell from no query.
    url.force_query = url.raw_query.empty();
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (auto checked = CheckHost(authority); !checked) return fail(checked.error().text);
    url.has_authority = true;
    url.host = std::string(authority);
  } else if (url.scheme.empty()) {
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  // Also the check that every "%" begins an escape, on which EscapedPath relies when it leaves "%"
  // alone.
  auto path = Unescape(rest);
  if (!path) return fail(path.error().text);
  url.path = std::move(*path);
  url.raw_path = std::string(rest);
  return url;
}

Url ResolveReference(const Url& base, const Url& reference) {
  Url url = reference;
  std::string escaped;
  if (!reference.scheme.empty() || reference.has_authority) {
    if (url.scheme.empty()) url.scheme = base.scheme;
    escaped = reference.raw_path.empty() ? "" : RemoveDotSegments(reference.EscapedPath());
  } else {
    url.scheme = base.scheme;
    url.has_authority = base.has_authority;
    url.userinfo = base.userinfo;
    url.host = base.host;
    // Only a reference with neither path nor query takes the base's query; a bare "?" replaces it
    // with an empty one.
    if (reference.raw_path.empty() && !reference.force_query && reference.raw_query.empty()) {
      url.raw_query = base.raw_query;
      url.force_query = base.force_query;
    }
    const std::string ref_path = reference.EscapedPath();
    std::string full;
    if (ref_path.empty()) {
      full = base.EscapedPath();
    } else if (ref_path.front() != '/') {
      const std::string base_path = base.EscapedPath();
      const size_t slash = base_path.rfind('/');
      // The reference replaces what follows the base's last "/": "/b/c/d;p" and "../g" give
      // "/b/c/../g", which becomes "/b/g".
      full =
          (slash == std::string::npos ? std::string() : base_path.substr(0, slash + 1)) + ref_path;
    } else {
      full = ref_path;
    }
    if (full.empty() || full.front() != '/') full.insert(full.begin(), '/');
    escaped = RemoveDotSegments(full);
  }
  url.raw_path = escaped;
  auto decoded = Unescape(escaped);
  // Unescape cannot fail on paths that came through ParseUrl; for a Url filled in by hand the
  // escaped form stands in.
  url.path = decoded ? *decoded : escaped;
  return url;
}

}  // namespace platform
