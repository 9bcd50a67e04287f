// The strict simulated platform's verdict at the end of a test: every misuse
// it recorded fails the test, and then the record starts afresh.
#pragma once

void ExpectNoPlatformFaults();
