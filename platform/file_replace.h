// Replacing one file by another in a single step.
#pragma once

// Renames `from` to `to`, replacing a file already at `to`. False on failure,
// when `from` is left where it was.
bool MoveFileOver(const char* from, const char* to);
