#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace doc {

// One marker of a template ("@OPTIONS@") and the text that replaces it.
struct Substitution {
  std::string_view marker;
  std::string_view text;
};

// `text` with every occurrence of each marker replaced. A marker that does not
// occur, or a leftover "@NAME@" (capitals and '_' between two '@'), is an error
// naming it: a template and its generator that no longer agree must stop the
// build rather than install a page with a hole in it.
platform::Result<std::string> FillTemplate(std::string_view text,
                                           std::span<const Substitution> substitutions);

}  // namespace doc
