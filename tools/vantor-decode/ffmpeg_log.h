// FFmpeg's messages: shown only with --verbose, but its last error on each
// thread is kept, so a failure can be reported with FFmpeg's own reason
// ("moov atom not found") where its error code says little.
#ifndef VANTOR_DECODE_FFMPEG_LOG_H
#define VANTOR_DECODE_FFMPEG_LOG_H

#include <string>

// Installs the program's log callback; show lets FFmpeg's messages through
// to standard error as FFmpeg prints them.
void CatchFFmpegMessages(bool show);

// The last error FFmpeg logged on this thread since ForgetFFmpegError, one
// line without its end; empty if none.
std::string LastFFmpegError();
void ForgetFFmpegError();

#endif
