/*
 * Renames through MoveFileExA, which without the replace flag would fail on an existing target.
 */
#include <windows.h>

#include "platform/file_replace.h"

bool MoveFileOver(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
