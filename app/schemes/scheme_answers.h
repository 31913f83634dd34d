// The two shapes of the answers of the media, thumb and face schemes: a success with exactly the
// headers its case lists, and a failure that is the bare status, with no header and no body, so
// nothing about the cause reaches the page or the log.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell.h"

namespace torvel {

inline SchemeResponse bare_status(int status) { return SchemeResponse(status); }

// 200 with a JPEG picture and the three headers of the thumb and face schemes, in this order.
inline SchemeResponse jpeg_picture(Bytes jpeg, std::string cache_control) {
  return SchemeResponse{200,
                        {{"Content-Type", "image/jpeg"},
                         {"Cache-Control", std::move(cache_control)},
                         {"Access-Control-Allow-Origin", "*"}},
                        std::move(jpeg),
                        nullptr};
}

}  // namespace torvel
