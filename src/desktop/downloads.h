#pragma once
// Downloads the pages offer (object addresses of their own making): which are accepted, which folder they go to,
// and the file name that never overwrites an existing file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qh::desktop {

// True for "blob:" addresses made by documents of the program's own origin.
bool is_own_download(std::string_view uri);

// The user's download folder: XDG_DOWNLOAD_DIR when it is an absolute path, else the folder the user-dirs
// file names (as the desktop's library reads it), else "{home}/Downloads".
std::string download_directory(std::string_view env_value, std::string_view user_dirs_value, std::string_view home);

// The last path component of a suggested name; "download" when nothing usable is left.
std::string safe_file_name(std::string_view suggested);

// "name (n).ext" for n > 0: the number goes before the last extension ("a.txt" -> "a (1).txt").
std::string numbered_file_name(std::string_view name, int n);

// The first of "{dir}/{name}", "{dir}/{name (1)}", ... that does not exist; none after 9999 tries.
std::optional<std::string> choose_download_path(std::string_view dir, std::string_view name,
                                                const std::function<bool(const std::string&)>& exists);

}  // namespace qh::desktop
