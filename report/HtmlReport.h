#pragma once

// The HTML report of a trace log: one self-contained page (its style, script and data inline, no
// network access) with a timeline per load, a lane per thread, and the verdicts of the expectations.

#include <string>

#include "Json.h"
#include "Picture.h"

namespace report {

void WriteHtmlReport(const Picture& picture, const Sink& sink);
std::string HtmlReport(const Picture& picture);

// The page's data alone, the JSON block the page embeds.
std::string ReportData(const Picture& picture);

} // namespace report
