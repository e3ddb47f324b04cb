// The bodies behind the fifteen exports. The adapter reaches no Bluetooth stack: every export answers
// at once, reads none of its arguments and writes through none of its pointers. All are cdecl, so the
// caller removes the arguments and one body serves every parameter list; VORN.def maps the names.

extern "C" int ReturnOne() { return 1; }

extern "C" void ReturnNothing() {}
