// Path text operations; only pathExists, toAbsolutePath, acpPath, readFileBytes and
// openForReading look at the file system.
#pragma once

#include <cstdio>
#include <string>

#include "tstrings.h"

namespace FileUtils {

// The separator joinPath puts between names: the one the system's own paths use ('\\' on
// Windows, '/' elsewhere). Both are taken as separators wherever a path is read.
extern const wchar_t preferredSeparator;

tstring baseName(const tstring& path);
tstring dirName(const tstring& path);
tstring joinPath(const tstring& first, const tstring& second);
tstring stripTrailingSeparators(const tstring& path);
tstring stripSuffix(const tstring& path);
bool pathExists(const tstring& path);
tstring toAbsolutePath(const tstring& path);
// The path, or its short form where only that survives the ANSI code page, in which the Java
// runtime takes its arguments; the path itself when neither does.
tstring acpPath(const tstring& path);

enum class FileRead { Done, OpenFailed, ReadFailed };

// The whole file, byte for byte. Others may read and write the file meanwhile. On failure
// errno says why.
FileRead readFileBytes(const tstring& path, std::string& bytes);
// The system half of readFileBytes: the file opened for reading bytes, or null.
FILE* openForReading(const tstring& path);

class PathBuilder {
public:
    PathBuilder() = default;
    explicit PathBuilder(const tstring& start) : path(start) {}
    PathBuilder& operator<<(const tstring& component) {
        path = joinPath(path, component);
        return *this;
    }
    operator tstring() const { return path; }

private:
    tstring path;
};

} // namespace FileUtils
