// unhost_docgen: makes, at build time, the documents that must list every
// option of the program from the table that prints --help:
//   unhost_docgen man TEMPLATE OUTPUT VERSION    the manual page unhost(1)
//   unhost_docgen bash-completion TEMPLATE OUTPUT  the bash completion script
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "command/options.h"
#include "doc/completion_script.h"
#include "doc/manual_page.h"
#include "platform/file.h"
#include "run/kinds.h"

namespace {

platform::Status WriteFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return platform::Fail("open " + path + ": " + platform::SystemErrorText(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    return platform::Fail("write " + path + ": " + platform::SystemErrorText(error));
  }
  return {};
}

platform::Status Generate(const std::vector<std::string>& args) {
  const bool man = args.size() == 5 && args[1] == "man";
  const bool completion = args.size() == 4 && args[1] == "bash-completion";
  if (!man && !completion) {
    return platform::Fail(
        "usage: unhost_docgen man TEMPLATE OUTPUT VERSION | bash-completion TEMPLATE OUTPUT");
  }
  auto input = platform::InputFile::Open(args[2]);
  if (!input) return std::unexpected(std::move(input.error()));
  auto text = input->ReadAll();
  if (!text) return std::unexpected(std::move(text.error()));
  const std::vector<command::OptionRow> rows = command::OptionRows(run::KindsOfRun());
  auto document = man ? doc::ManualPage(*text, args[4], rows) : doc::CompletionScript(*text, rows);
  if (!document) {
    return platform::Fail(args[2] + ": " + document.error().text);
  }
  return WriteFile(args[3], *document);
}

}  // namespace

int main(int argc, char** argv) {
  const platform::Status status = Generate(std::vector<std::string>(argv, argv + argc));
  if (!status) {
    std::fprintf(stderr, "unhost_docgen: %s\n", status.error().text.c_str());
    return 1;
  }
  return 0;
}
