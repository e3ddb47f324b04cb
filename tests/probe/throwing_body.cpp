// A body built with C++ exceptions that throws one out of the export, as a careless MinGW-built
// adapter may: nothing in the host can catch it.
extern "C" int ThrowsCxx() { throw 1; }
