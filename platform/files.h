// Files named by UTF-8 paths. On Win32 they go through the wide functions, so
// any folder name works and no length limit applies below the system's own.
#pragma once
#include <stdio.h>

// fopen with its modes. Null on failure.
FILE* PlatformFileOpen(const char* path, const char* mode);
// fclose of a file from PlatformFileOpen: closed in any case, false when its
// buffered data could not be written. Until it is closed, Windows refuses to
// replace or remove the file.
bool PlatformFileClose(FILE* file);
// Renames `from` to `to`, replacing a file already at `to`. False on failure,
// when `from` is left where it was.
bool PlatformFileReplace(const char* from, const char* to);
// Deletes a file. False on failure.
bool PlatformFileRemove(const char* path);
