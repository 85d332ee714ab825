// A library that the tests plant beside a program: it must never be loaded by name once the
// program has restricted its library search.
extern "C" __declspec(dllexport) int StubPlantedMarker() { return 1; }
