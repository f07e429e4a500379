#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command/options.h"

namespace command {

// The options that some kinds of run take and others refuse; given with a
// kind that does not take it, each is a usage error of its own words.
struct TakenOptions {
  bool dry_run = false;     // -n, --dry-run
  bool verify = false;      // --verify
  bool rewrite = false;     // --schemes, --host, --replace-with, --tags, --relative
  bool skip_live = false;   // --skip-live
  bool dash = false;        // --dash
  bool overlap = false;     // --overlap
  bool checkpoint = false;  // --checkpoint: the run goes over a keys file
};

// What the command line knows of one kind of run: the option that asks for
// it, the options it takes, and what a checkpoint and a configuration ask of
// it. The program's kinds are registered together above this layer (with
// what runs each) and handed to ParseCommandLine, so that a new kind edits
// nothing here.
struct KindOfRun {
  std::string_view name = {};  // "restore": the first word of its checkpoint text
  // The option that asks for it; no long name: the kind a command without
  // such an option runs (one kind only). With a value, `set` takes it.
  Option option = {};
  // Options of its own, refused with every other kind; --help lists them
  // after `option`.
  std::span<const Option> own_options = {};
  TakenOptions takes = {};
  // Fills in what the kind's defaults make of the other options, once the
  // whole command is read and found sound; null: nothing.
  void (*complete)(Options& options) = nullptr;
  // What a checkpoint holds the work to: the kind and the options that
  // change what it does to a key. Null for a kind that takes no checkpoint.
  std::string (*checkpoint_text)(const Options& options) = nullptr;
  // Why the kind cannot run without a backup bucket ("puts keys back from
  // the backup bucket"); empty: it can.
  std::string_view needs_backup_bucket = {};
  // Said with --verbose when no backup bucket is set; empty: nothing to say.
  std::string_view no_backup_note = {};
};

}  // namespace command
