#pragma once

// How the verdicts, the reader's problems and the reports write a number and a count of calls, in one
// place, so that every message of --verify says them alike.

#include <cstddef>
#include <cstdint>
#include <string>

namespace verify {

inline std::string Number(std::uint64_t value) { return std::to_string(value); }

inline std::string Calls(std::size_t count) { return Number(count) + (count == 1 ? " call" : " calls"); }

} // namespace verify
