/*
 * Returns log line n, counted from 1, or a shared empty string when there is no such line.
 */
#include "Picture.h"

namespace report {

const std::string& LineText(const Picture& picture, std::uint32_t line)
{
    static const std::string none;
    return line >= 1 && line <= picture.lines.size() ? picture.lines[line - 1] : none;
}

} // namespace report
