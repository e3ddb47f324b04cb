// A DLL an adapter brings along and imports, lying beside it: the loader must find it there although
// the probe loads a copy of the adapter from elsewhere.
extern "C" __declspec(dllexport) int NeighbourAnswer() { return 1; }
