#pragma once

// The pictures' data from what vorn-probe --verify read and judged.

#include <string>

#include "Picture.h"
#include "Verify.h"

namespace report {

// The loads and verdicts of an outcome; each rules file's text through read (a file that cannot be read
// shows no text).
Picture PictureOf(const std::string& logPath, const verify::Outcome& outcome, const verify::FileReader& read,
                  const rules::Function* functions);

} // namespace report
