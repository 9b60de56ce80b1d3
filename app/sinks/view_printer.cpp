/*
 * Writes the view text of a completed cycle as one output line, indented on request.
 */
#include "app/sinks/view_printer.h"

#include "view/tools/pretty.h"

namespace kv::app {

bool ViewPrinter::cycle_completed(const CompletedCycle& cycle) {
  return out.line(indented ? tools::pretty_view(cycle.view_text) : cycle.view_text);
}

}  // namespace kv::app
