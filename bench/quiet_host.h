// A host that hears nothing: the benchmark times the plug-in, not its callbacks.
#pragma once

// Hands the quiet callbacks to the SetCallbacks of the logic this is linked
// with: each copy of the logic (the simulated one in the program, the table
// one in its module) links its own, hidden in the module.
void InstallQuietHost();
