// Files named by UTF-8 paths. On Win32 they go through the wide functions, so
// any folder name works and no length limit applies below the system's own.
#pragma once
#include <stdio.h>

// _wfopen (fopen natively) with its modes. Null on failure; closed with
// PlatformFileClose.
FILE* PlatformFileOpen(const char* path, const char* mode);
// fclose of a file from PlatformFileOpen: closed in any case, false when its
// buffered data could not be written. Until it is closed, Windows refuses to
// replace or remove the file.
bool PlatformFileClose(FILE* file);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING (rename natively): renames `from`
// to `to`, replacing a file already at `to`. False on failure, when `from` is
// left where it was.
bool PlatformFileReplace(const char* from, const char* to);
// DeleteFileW (remove natively). False on failure.
bool PlatformFileRemove(const char* path);
