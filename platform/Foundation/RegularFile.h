#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Reads a regular file whole. FIFOs, devices, sockets and folders are refused
// at once, without waiting on them (EINVAL, EISDIR), and so is a file larger
// than `maxSize` (EFBIG): by its size, before anything is read, or as soon as
// it grows past it while being read. On failure: nullopt, the errno in
// `error`, `failedStep` "open" or "read", and whatever was read is wiped.
// `followLinks` false refuses a symbolic link (ELOOP).
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize, int* error = nullptr,
                                           bool followLinks = true, const char** failedStep = nullptr);
