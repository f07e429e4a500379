#pragma once

#include <string>
#include <string_view>

namespace playlist {

// The relative reference that leads from a document in the directory
// `base_path` to `target`, such that resolving it (RFC 3986, 5.2) against
// the document's own address gives back `target`'s path, query and fragment.
//
// `base_path` is the directory path of the document's address as that
// address is written (percent-encoded, from "/"): "/vod/a/" for
// "http://cdn/vod/a/index.m3u8". Whatever follows its last "/" is taken for
// the document's own name and ignored; a path without any "/" is "/".
//
// `target` is an absolute path as written in an address, with its query and
// fragment: "/vod/b/1.ts?x=1#t". An empty path ("", "?x") means "/", as for
// "http://cdn" or "http://cdn?x".
//
// Paths are compared byte by byte, segment by segment, without decoding:
// "a%20b" and "a b" are different segments. The "." and ".." segments of
// both are first removed as resolution would remove them, so that
// "/vod/./a/../b/1.ts" leads to where "/vod/b/1.ts" does.
//
// The result is never empty (an empty reference would name the document
// itself, not its directory): the directory itself is "./", and a query or
// fragment on it "./?x". A result whose first segment holds ":" or that
// begins with "/" (an empty first segment) gets "./" in front, so that it is
// never read as a scheme, an absolute path or an authority.
//
// For the document "http://cdn1/vod/a/index.m3u8" (base_path "/vod/a/"):
//   "/vod/a/seg/1.ts" -> "seg/1.ts"      "/vod/b/1.ts" -> "../b/1.ts"
//   "/top.ts"         -> "../../top.ts"  "/vod/a/"     -> "./"
//   "/vod/a/x:1.ts"   -> "./x:1.ts"      "/vod/a/i?v=2#t" -> "i?v=2#t"
std::string RelativeReference(std::string_view base_path, std::string_view target);
// The same appended to `out`, for a caller that makes many into one buffer.
void AppendRelativeReference(std::string& out, std::string_view base_path, std::string_view target);
// The same from `directory`, a directory path already as RelativeReference
// makes one of `base_path`: from "/", ending in "/", without "." or ".."
// segments, which is not looked through for them again: one address after
// another under a deep base costs no copy of it.
void AppendReferenceFromDirectory(std::string& out, std::string_view directory,
                                  std::string_view target);

// The directory path of an absolute address, as RelativeReference takes it:
// the path up to and including its last "/", without scheme, authority,
// query or fragment. "http://cdn1:8080/live/a%20b/k.m3u8?e=1" -> "/live/a%20b/";
// "http://cdn1" and "cdn1/k.m3u8" (no scheme: the authority comes first) -> "/".
std::string_view DirectoryPath(std::string_view address);

// The directory path that `reference`, a relative reference without scheme
// or authority, resolves to (RFC 3986, 5.2) from a document in the directory
// `base_path` (as RelativeReference takes it), without "." and ".." segments:
// from "/vod/a/", "v/1/" -> "/vod/a/v/1/", "../b" -> "/vod/", "/x/y" -> "/x/",
// "" and "?q" -> "/vod/a/". What a DASH manifest's BaseURL makes of its parent's.
std::string ResolvedDirectory(std::string_view base_path, std::string_view reference);

}  // namespace playlist
