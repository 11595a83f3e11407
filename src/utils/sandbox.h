#pragma once
// Paths of the configuration directory and the sandbox, and the shipped-resource resolver.
// Every call computes its path again from the home directory; the ensure_sandbox_… calls create
// the sandbox directory when it is missing (not the path they answer).

#include <optional>
#include <string>
#include <string_view>

#include "core/command.h"

namespace qh::sandbox {

std::string get_quillmar_dir();             // {home}/.quillmar, or "~/.quillmar"
std::string get_env_file_path();            // {config}/env
std::string get_config_path();              // {config}/quillmar.json
std::string ensure_sandbox_dir();           // {config}/sandbox (created when missing)
std::string ensure_sandbox_node_dir();      // {sandbox}/node
std::string ensure_sandbox_node_path();     // {node}/bin/node
std::string ensure_sandbox_npm_path();      // {node}/bin/npm
std::string ensure_sandbox_git_dir();       // {sandbox}/git
std::string ensure_sandbox_git_path();      // {git}/bin/git
std::string ensure_sandbox_npm_cache();     // {sandbox}/.npm-cache
std::string ensure_sandbox_app_dir();       // {sandbox}/quillmar-app
std::string ensure_sandbox_quillmar_cmd();  // {app}/node_modules/.bin/quillmar
std::string get_platform();                 // "linux"

bool is_sandbox_git_installed();
bool is_sandbox_node_installed();
bool is_sandbox_quillmar_installed();

// The text handed to the tool or npm for a path.
std::string normalize_path_string(std::string_view path);

// The existence test used throughout: the metadata query succeeds (links followed).
bool path_exists(const std::string& path);

// Finds a shipped file by its relative name: next to the executable, then the program's resource
// directory, then (development builds only) the working directory's source tree.
std::optional<std::string> resolve_resource_path(const AppHandle& app, std::string_view rel);

}  // namespace qh::sandbox
