#pragma once
// Runners of the command-line tool and of other programs.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace qh::runners {

// The PATH given to children: sandbox node bin, sandbox git bin, {app}/node_modules/.bin, then
// the process's PATH; built once per process.
std::string get_extended_path();

// The tool: the sandbox copy, a few fixed places, then a search of the program's own PATH.
std::optional<std::string> find_quillmar_path();

// Runs the tool in the sandbox app directory with the gateway token and the extended PATH.
// Success: stdout exactly as it came. Failure: stdout + "\n" + stderr, trimmed.
Result<std::string> run_quillmar(const std::vector<std::string>& args);

// Runs any program with the extended PATH. Success: stdout trimmed. Failure: stderr trimmed.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args);

// The environment of every tool run and of the gateway: token and PATH.
std::vector<std::pair<std::string, std::string>> tool_environment();
// The variables added to "plugins install" runs.
std::vector<std::pair<std::string, std::string>> plugin_install_environment();

// Lossy UTF-8 decoding: every invalid sequence becomes U+FFFD.
std::string decode_lossy(std::string_view bytes);

}  // namespace qh::runners
