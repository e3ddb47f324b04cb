// A body that answers what the DLL beside the adapter answers, so that the adapter imports it.
extern "C" __declspec(dllimport) int NeighbourAnswer();

extern "C" int AnswerFromNeighbour() { return NeighbourAnswer(); }
