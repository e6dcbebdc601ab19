#pragma once

namespace pt {

// The whole front end: gate, dispatch and argument check. Returns the
// exit status.
int frontEnd(char *const argv[]);

}
