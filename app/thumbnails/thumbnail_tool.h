// `torvel-invoke --lib DIR --thumbnails`: fills the thumbnail queue with everything of the library
// that lacks a current thumbnail, runs the builder until it is idle, and prints each thumbs-ready
// event as {"event":"thumbs-ready","payload":{...}} and then one summary line
// {"made":N,"failed":M,"skipped":K,"seconds":S}; every file that got no thumbnail is named on
// standard error with the reason ("[thumbs] no thumbnail for PATH: REASON"). An error is printed
// as {"error":"TEXT"}. Videos and HEIF stills go through the same run by the application's video
// services.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace torvel {

// Answers the process exit status: 0 when the run finished, 2 when it failed.
int run_thumbnails_tool(const std::filesystem::path& library_dir,
                        const std::function<void(const std::string&)>& write_line);

}  // namespace torvel
