#include "LoadedModule.h"

const std::vector<ExportRow> exportTable = {
    {1, "?BT_ListDevices@@YAHKKKPAPAUBT_DEVICE_INFO@@PAK@Z", "BT_ListDevices", true},
    {2, "?BT_ListServices@@YAHQBEU_GUID@@PAPAUBT_SERVICE_INFO@@PAK@Z", "BT_ListServices", true},
    {3, "?BT_SPP_RecvData@@YAHPAXPBEPAK@Z", "BT_SPP_RecvData", true},
    {4, "BT_DUN_Dialup", "BT_DUN_Dialup", true},
    {5, "BT_DUN_Hangup", "BT_DUN_Hangup", true},
    {6, "BT_Exit", "BT_Exit", false},
    {7, "BT_Init", "BT_Init", true},
    {8, "BT_ListDevicesAsync", "BT_ListDevicesAsync", true},
    {9, "BT_OPP_SendFile", "BT_OPP_SendFile", true},
    {10, "BT_QueryDevice", "BT_QueryDevice", true},
    {11, "BT_QueryRadio", "BT_QueryRadio", true},
    {12, "BT_QueryService", "BT_QueryService", true},
    {13, "BT_SPP_Connect", "BT_SPP_Connect", true},
    {14, "BT_SPP_Disconnect", "BT_SPP_Disconnect", true},
    {15, "BT_SPP_SendData", "BT_SPP_SendData", true},
};

std::vector<ExportRow> AnsweringExports()
{
    std::vector<ExportRow> answering;
    for (const ExportRow& row : exportTable)
        if (row.answersOne)
            answering.push_back(row);
    return answering;
}

std::vector<uint8_t> WritableState(HMODULE module)
{
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    std::vector<uint8_t> state;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (section->Characteristics & IMAGE_SCN_MEM_WRITE)
            state.insert(state.end(), base + section->VirtualAddress,
                         base + section->VirtualAddress + section->Misc.VirtualSize);
    return state;
}
