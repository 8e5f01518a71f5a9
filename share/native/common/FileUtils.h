// Path text operations; only pathExists, toAbsolutePath, acpPath and readTextFile look at the
// file system.
#pragma once

#include <string>

#include "tstrings.h"

namespace FileUtils {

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

enum class TextRead { Done, OpenFailed, ReadFailed };

// The whole file as the CRT's text mode reads it: CR LF becomes LF and 0x1A ends the text.
// Others may read and write the file meanwhile. On failure errno says why.
TextRead readTextFile(const tstring& path, std::string& text);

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
