// Files named by UTF-8 paths. On Win32 they go through the wide functions with
// the path in its \\?\ form, so any folder name works, in any script, past
// 260 characters. Every function here blocks on the disk. Caller: host
// threads in the settings exports, under the settings' own lock. A path's
// conversion may throw std::bad_alloc; the settings exports catch it.
// README.md beside this file says what "blocks" means.
#pragma once
#include <stdio.h>

#include <string>

// A FILE* with fopen's modes (text mode writes CR LF on Windows), or null.
// The caller closes it with PlatformFileClose. Win32: _wfopen; natively fopen.
FILE* PlatformFileOpen(const char* path, const char* mode);
// Closes a file from PlatformFileOpen in any case; false when its buffered
// data could not be written. Until it is closed, Windows refuses to replace
// or remove the file. Win32: fclose.
bool PlatformFileClose(FILE* file);
// True once `from` is renamed to `to`, replacing a file already at `to`; false
// with `from` left where it was. Win32: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING; natively rename.
bool PlatformFileReplace(const char* from, const char* to);
// True once the file is deleted. Win32: DeleteFileW; natively remove.
bool PlatformFileRemove(const char* path);
// The file's identity as text, the same for every path that reaches it (a
// short 8.3 name, other capitals, a linked folder) and another for another
// file; false when the file cannot be asked or its system gives it no index.
// Win32: the volume's serial number and the file's index from
// GetFileInformationByHandle, on a handle opened for its attributes only;
// natively stat's st_dev and st_ino. Caller: the comm thread, and the user's
// program.
bool PlatformFileIdentity(const char* path, std::string* identity);
