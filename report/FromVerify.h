#pragma once

// The pictures' data from what vorn-probe --verify reads and finds, through its options' hooks.

#include <cstddef>
#include <map>
#include <string>

#include "Picture.h"
#include "Verify.h"

namespace report {

class FromVerify {
public:
    explicit FromVerify(const rules::Function* functions);

    // Sets the options' hooks to collect the loads and what was found; this outlives the Verify call.
    void Hook(verify::Options& options);

    // The picture of what was collected, each log line and rules file read again through read, and
    // a line in a load's code page shown in UTF-8 (as it stands when it cannot be converted).
    Picture TakePicture(const std::string& logPath, const verify::FileReader& read,
                        const verify::TextConverter& convert);

private:
    void LoadRead(const verify::Load& load);
    void Found(const verify::Findings& findings);

    const rules::Function* functions;
    std::map<std::size_t, Load> loads;              // by their number in the log
    std::map<std::size_t, std::uint32_t> codePages; // of each load's copied texts
    std::map<std::size_t, std::string> rulesPaths;  // the file each load's verdicts come from
};

} // namespace report
