#ifndef VORN_TESTS_MODULE_FIXTURE_H
#define VORN_TESTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include "LoadedModule.h"

// A test that runs with VORN.dll freshly loaded and unloads it afterwards, so each test sees the
// module as a host does right after LoadLibrary.
template <typename Base = testing::Test> class WithLoadedModule : public Base {
protected:
    void SetUp() override
    {
        ASSERT_NE(module.handle, nullptr) << "LoadLibrary failed, error " << GetLastError();
    }

    LoadedModule module;
};

inline void PrintTo(const ExportRow& row, std::ostream* out) { *out << row.label; }

inline std::string LabelOf(const testing::TestParamInfo<ExportRow>& info) { return info.param.label; }

#endif
