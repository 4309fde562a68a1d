// The host's choices of lock scope, decoder threads and FFmpeg's messages,
// from the environment of the process that loads the library.
#pragma once

// Reads VANTORDEC_LOCK_SCOPE ("global" or "object") and VANTORDEC_THREADS
// ("N", "N:slice" or "N:frame", N from 1 to 16) and VANTORDEC_FFMPEG_LOG (an
// FFmpeg level name, "quiet" by default) and applies them. A value it
// does not know is refused with one line on standard error and leaves that
// choice at its default. Called once, when the library is attached to the
// process (the shared object's constructor, or DllMain's process attach).
void ReadHostChoices();
