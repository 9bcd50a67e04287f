// Open handles of this process, for the checks that nothing leaks.
#pragma once

// The handle values GetHandleInformation accepts (GetProcessHandleCount gives
// 0 under Wine).
int CountHandles();
