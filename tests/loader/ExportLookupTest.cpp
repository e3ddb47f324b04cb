/*
 * Checks the module's export table by lookups alone. Each row's name and ordinal must reach the
 * same address, and only ordinal 6 may reach BT_Exit's body. The three decorated functions must
 * hide their plain names, and ordinal 16 must find nothing.
 */
#include "ModuleFixture.h"

class ExportLookup : public WithLoadedModule<testing::TestWithParam<ExportRow>> {};

TEST_P(ExportLookup, NameAndOrdinalFindTheSameFunction)
{
    const ExportRow& row = GetParam();
    const void* byName = module.Find(row.name);
    ASSERT_NE(byName, nullptr) << row.name;
    EXPECT_EQ(module.Find(row.ordinal), byName);
}

INSTANTIATE_TEST_SUITE_P(EveryExport, ExportLookup, testing::ValuesIn(exportTable), LabelOf);

using ExportTable = WithLoadedModule<>;

// Fourteen names share one body, so only BT_Exit's body tells ordinals apart by address.
TEST_F(ExportTable, OnlyOrdinal6ReachesBT_Exit)
{
    const void* exitFunction = module.Find("BT_Exit");
    ASSERT_NE(exitFunction, nullptr);
    // The comparison works both ways: an ordinal other than 6 that reaches BT_Exit fails as surely
    // as ordinal 6 missing it.
    for (const ExportRow& row : exportTable)
        EXPECT_EQ(module.Find(row.ordinal) == exitFunction, row.ordinal == 6) << "ordinal " << row.ordinal;
}

TEST_F(ExportTable, DecoratedFunctionsAreNotFoundByTheirPlainNames)
{
    for (const char* name : {"BT_ListDevices", "BT_ListServices", "BT_SPP_RecvData"})
        EXPECT_EQ(module.Find(name), nullptr) << name;
}

TEST_F(ExportTable, NoOrdinalFollowsTheTable) { EXPECT_EQ(module.Find(WORD{16}), nullptr); }
