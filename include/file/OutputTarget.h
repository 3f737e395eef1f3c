#pragma once

#include <sys/types.h>

#include <string>

// Where a write to an output name lands, and whether it can land there at all.
namespace outputTarget {

// The open descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N stands for, or -1 for any other name.
int namedDescriptor(const std::string& name);

// True when fd is open for writing.
bool writableDescriptor(int fd);

// The name with its symbolic links followed to the end; the last one may
// point to a file that does not exist yet.
std::string resolveLinks(const std::string& name);

std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);
// The path of name in path's folder, written as path writes its folder.
std::string besideOf(const std::string& path, const std::string& name);

// True when a file can be written at the resolved path: an existing writable
// file that is not a folder, or a new one in a writable folder. Nothing is created.
bool canWrite(const std::string& path);

// True when two output names would write to the same place: the same
// descriptor, the same existing file (devices aside: /dev/null takes any
// number of outputs), or the same new file.
bool sameTarget(const std::string& one, const std::string& other);

// Permission bits for a file replacing path: those of the existing file, or
// what a plain open would give a new one.
mode_t replacementMode(const std::string& path);

}  // namespace outputTarget
