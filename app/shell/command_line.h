#pragma once

// The command line of a start, read the same way by the program (to hand it to a running
// instance) and by the application (on a start of its own). Kept free of the model's headers:
// the program includes it.

#include <string>
#include <string_view>
#include <vector>

namespace tambrel::shell {

// The host of the online service's web pages that serve share links.
inline constexpr std::string_view kShareWebHost = "tambrel.app";

// What a start's command line asks for: the first link ("tambrel://…", or a page of the share
// web host, "https://<share host>/…", which is how a share link travels outside the app), and the
// last argument that names a file to import (neither a link nor an option starting with "-"; a
// "file:" URL stands for its local path), made absolute against `workingFolder`. A file that does
// not exist is still named: its import says that it cannot be opened.
struct CommandLineRequest {
    std::string link;  // empty: none
    std::string file;  // empty: none
};
[[nodiscard]] CommandLineRequest readCommandLine(const std::vector<std::string>& arguments,
                                                 const std::string& workingFolder);

}  // namespace tambrel::shell
