// The process entry's work: single instance, start-up, the main dialog and its message loop.
#pragma once

// Runs the main window and the message loop until the loop ends; gives the loop's result.
int RunMainDialog(int showCommand);
// The whole program; always gives 0 in practice (the window ends the process itself).
int ProgramMain();
