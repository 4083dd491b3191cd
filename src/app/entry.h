#pragma once

// The program entry: brings the server up in its fixed order, runs the event loop and ends with
// its exit status (the loop's code; 0 for a second instance; 1 when an error ends the process).

namespace bl::entry {

inline constexpr const char* QT_LOGGING_RULES_DEFAULT = "qt.multimedia.ffmpeg=false;qt.multimedia.ffmpeg.*=false";

// True when "--verbose" or "-v" is one of the arguments, as a whole.
bool verbose_requested(int argc, char** argv);

int main(int argc, char** argv);

}  // namespace bl::entry
