// Process entry of the download stub. It takes no arguments and reads no configuration.
#include "app/app.h"

int main() { return ProgramMain(); }
