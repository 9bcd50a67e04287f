// The handset the plug-in drives, as the USB bus names it: the comm thread
// opens it by these IDs and the user's handset check looks for them. Test
// equipment keeps its own copies on purpose, since it plays the handset and
// judges the plug-in from outside.
#pragma once

const int kHandsetVendorId = 0x0471;
const int kHandsetProductId = 0x2013;
