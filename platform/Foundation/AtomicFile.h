#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// Replaces the file at `path` with `data` in one step: a temporary file beside
// it is written with `mode`, flushed, and renamed over the target, so readers
// see the old file or the new one, never a part. Answers 0, or the errno of
// the step that failed (then `failedStep` names it and nothing is left
// behind). The folder must exist.
int writeFileAtomically(const std::string& path, std::string_view data, mode_t mode,
                        const char** failedStep = nullptr);

// Makes the folder at `path` and every folder missing above it, each with mode
// 0700 whatever the umask, so that what is kept there is the user's alone;
// folders that exist keep their modes. Answers 0, or the errno of the first
// folder that could not be made.
int createPrivateFolders(const std::string& path);
