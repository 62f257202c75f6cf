#pragma once

namespace qelt {

// Gives the web engine the shared GL context it would have created had it
// been linked into the program: this module is loaded after the application
// object, and creating that context at start-up cost every launch ~100 ms
// under X even when no diagram is ever shown. Idempotent.
void startWebEngine();

} // namespace qelt
