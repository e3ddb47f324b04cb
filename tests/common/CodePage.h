#pragma once
// Which host paths convert exactly depends on the ANSI code page of the process, in which the file
// functions also read ANSI names; CTest runs the programs that depend on it with a locale for which
// Wine takes code page 1252 (LC_ALL=C.UTF-8).
#include <gtest/gtest.h>

#include <windows.h>

inline ::testing::AssertionResult RunsUnderCodePage1252()
{
    if (GetACP() == 1252 && AreFileApisANSI())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the ANSI code page is " << GetACP()
                                         << ", not 1252: run under CTest, which sets LC_ALL=C.UTF-8";
}
