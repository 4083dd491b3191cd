#pragma once

// The feed manager's logger, shared by its source files.

#include "core/log.h"

namespace bl::video {

inline log::Logger& feed_logger() { return log::get_logger("video.feed_manager"); }

}  // namespace bl::video
