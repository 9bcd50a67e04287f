// Where the softphone reads the plug-in's settings, and what the user may do
// there. Windows runs an old 32-bit program (one without a manifest, as a
// softphone may be) with its writes under Program Files, Windows and
// ProgramData redirected to the user's VirtualStore folder; once such a
// program has saved there, it reads that copy and not the file beside the
// DLL.
#pragma once
#include <string>

struct SettingsPlace {
    std::wstring besideDll;       // the file beside the DLL, by the plug-in's rule
    std::wstring path;            // the one the chooser keeps the tone in
    std::wstring link;            // the link the softphone reads, when path is where it leads
    bool leadsNowhere = false;    // path is a link to a file that is not there
    bool virtualStore = false;    // path is the VirtualStore copy of besideDll
    bool protectedFolder = false; // under a folder Windows protects
};

// For the settings file beside the DLL. A file that is a link (a symbolic
// link, or one of a synced folder's) is followed: the file it leads to is
// the one replaced, so that the link stays and keeps leading there.
SettingsPlace FindSettingsPlace(const std::wstring& besideDll);
