// The export that has the command-line tool check a mount config's members.

#include "bridge/arguments.h"
#include "bridge/export_frame.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "control/discover_config.h"

using namespace korven;

extern "C" int32_t korven_bridge_discover_config(const char16_t* config_path, char** out) {
  return run_export(out, [&] {
    // The tool reads the config itself; a non-zero exit code is an answer, not an error.
    ToolResult result = run_discover_config(read_wide_argument(config_path, "config path", true));
    std::string doc = "{\"exitCode\":";
    append_json_u64(doc, result.exit_code);
    doc += ",\"output\":";
    append_json_string(doc, result.output);
    doc.push_back('}');
    return doc;
  });
}
