// Open handles and threads of this process, for the checks that nothing leaks.
#pragma once

// The handle values GetHandleInformation accepts (GetProcessHandleCount gives
// 0 under Wine).
int CountHandles();

// The threads of this process (a Toolhelp snapshot); -1 when none can be had.
int ThreadCount();
