/*
 * Implements the two subcommands that need neither a line nor a plug-in: one decodes a stored
 * record, the other lists the fields and points of the view. The parser fills an object's fields
 * through add_options, and run then passes them to the functions in tools.
 */
#include "app/cli/record_tools.h"

#include <fstream>
#include <iostream>
#include <string>

#include "app/base/exit_status.h"
#include "view/tools/decode.h"
#include "view/tools/fields.h"
#include "view/tools/point_list.h"

namespace kv::app {
namespace {

class DecodeCommand : public Subcommand {
  void add_options(CLI::App& decode) override {
    decode.add_option("FILE", file, "a stored record, or - for standard input")->required();
    decode.add_flag("--pretty", pretty, "indented, labels as UTF-8");
  }
  int run(const Invocation& invocation) override {
    LogStream errors(invocation.log, LogLevel::error);
    if (file == "-") return tools::run_decode(std::cin, pretty, std::cout, errors);
    // Binary mode keeps the bytes of the record as stored, without any newline translation.
    std::ifstream input(file, std::ios::binary);
    if (!input) {
      invocation.log.error("cannot read " + file);
      return kUsageStatus;
    }
    return tools::run_decode(input, pretty, std::cout, errors);
  }

  std::string file;
  bool pretty = false;
};

class FieldsCommand : public Subcommand {
  void add_options(CLI::App& fields) override {
    fields
        .add_option("--format", format,
                    "markdown: the field reference and the points; csv or json: the points")
        ->check(CLI::IsMember({"markdown", "csv", "json"}))
        ->capture_default_str();
  }
  int run(const Invocation& invocation) override {
    // The parser admits just three names, so the markdown fallback matters only if list_format
    // does not know one of them.
    switch (tools::list_format(format).value_or(tools::ListFormat::markdown)) {
      case tools::ListFormat::markdown:
        tools::print_fields(std::cout);
        break;
      case tools::ListFormat::csv:
        tools::print_points_csv(std::cout);
        break;
      case tools::ListFormat::json:
        tools::print_points_json(std::cout);
        break;
    }
    // Output may sit in the buffer until now, so a full disk or closed pipe may show only at this
    // flush.
    if (std::cout.flush()) return kSuccess;
    invocation.log.error("cannot write to standard output");
    return 1;
  }

  std::string format = "markdown";
};

}  // namespace

std::unique_ptr<Subcommand> decode_subcommand() {
  return std::make_unique<DecodeCommand>();
}

std::unique_ptr<Subcommand> fields_subcommand() {
  return std::make_unique<FieldsCommand>();
}

}  // namespace kv::app
