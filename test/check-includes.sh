#!/bin/sh
# Fails when a source file uses a standard library name without including its header. Newer
# compilers' standard libraries bring in fewer headers through others, so a file that relies on
# them builds here and fails there.
# Usage: check-includes.sh SOURCE_ROOT
root=$1

# header alternatives (any one of them is enough) and the names that need one of them
rules='
stdexcept|std::(runtime_error|logic_error|invalid_argument|out_of_range|length_error|range_error|overflow_error|underflow_error|domain_error)\b
exception stdexcept|std::(exception|exception_ptr|current_exception|rethrow_exception|terminate|uncaught_exceptions?)\b
system_error|std::(system_error|error_code|error_category|system_category|generic_category)\b
cstdint stdint.h|\b(u?int(8|16|32|64)_t|u?intptr_t|u?intmax_t)\b
string|std::(w?string|basic_string|to_w?string|sto(i|l|ul|ll|ull|f|d))\b
vector|std::vector\b
map|std::(multi)?map\b
set|std::(multi)?set\b
unordered_map|std::unordered_(multi)?map\b
unordered_set|std::unordered_(multi)?set\b
array|std::array\b
deque|std::deque\b
list|std::list\b
memory|std::(unique_ptr|shared_ptr|weak_ptr|make_unique|make_shared|default_delete|addressof)\b
functional|std::(function|ref|cref|hash|bind)\b
utility|std::(pair|make_pair|exchange|forward|declval)\b
tuple|std::(tuple|make_tuple|tie|get)\b
optional|std::(optional|nullopt)\b
algorithm|std::(sort|stable_sort|find|find_if|remove|remove_if|reverse|transform|copy|copy_n|fill|min|max|minmax|count|count_if|any_of|all_of|none_of|equal|search|lower_bound|upper_bound|unique|replace|mismatch|max_element|min_element)\b
numeric|std::(accumulate|iota)\b
iterator|std::(back_inserter|begin|end|next|prev|distance|advance|istreambuf_iterator|ostream_iterator)\b
limits|std::numeric_limits\b
mutex|std::(mutex|recursive_mutex|lock_guard|unique_lock|scoped_lock|call_once|once_flag)\b
condition_variable|std::condition_variable\b
thread|std::(thread|this_thread)\b
atomic|std::atomic\b
chrono|std::chrono\b
cstdio stdio.h|\b(std::)?(printf|fprintf|snprintf|vsnprintf|sprintf|fopen|fclose|fread|fwrite|fflush|fputs|fgets|fputc|_wfopen|_vsnwprintf|_snwprintf|FILE)\b
cstring string.h|\b(std::)?(memcpy|memmove|memset|memcmp|strlen|strcmp|strncmp|strchr|strrchr|strstr)\b
cwchar wchar.h|\b(std::)?(wcslen|wcscmp|wcsncmp|wcschr|wcsrchr|wcsstr|wmemcpy|wmemset)\b
cstdlib stdlib.h|\b(std::)?(malloc|calloc|realloc|free|abort|exit|getenv|strtol|strtoul|strtoll|strtoull|_wtoi)\b
cerrno errno.h|\b(errno|ERANGE|EINVAL)\b
cstdarg stdarg.h|\b(va_list|va_start|va_end|va_copy)\b
cstddef stddef.h|\boffsetof\b|std::(size_t|ptrdiff_t|nullptr_t|byte)\b
type_traits|std::(is_same|enable_if|remove_reference|decay|is_integral|underlying_type|conditional)\b
'

# The code without comments, string and character literals.
code() {
    sed -e 's://.*$::' "$1" | awk '
        { line = $0
          while (match(line, /\/\*/)) {
              rest = substr(line, RSTART + 2)
              if (match(rest, /\*\//)) { line = substr(line, 1, index(line, "/*") - 1) substr(rest, RSTART + 2) }
              else { line = substr(line, 1, index(line, "/*") - 1); incomment = 1; break }
          }
          if (incomment && !/\/\*/) { if (match(line, /\*\//)) { line = substr(line, RSTART + 2); incomment = 0 } else next }
          gsub(/\\./, "", line); gsub(/"[^"]*"/, "\"\"", line); gsub(/'\''[^'\'']*'\''/, "0", line)
          print line }'
}

# Standard headers a file includes, itself or through the project's headers it includes: those
# bring in the same headers with every compiler, the standard library's own do not.
included() {
    case " $seen " in *" $1 "*) return ;; esac
    seen="$seen $1"
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$root/$1"
    for quoted in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$root/$1"); do
        for header in $headers_in_tree; do
            case $header in */"$quoted") included "$header"; break ;; esac
        done
    done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$(cd "$root" && find share windows posix host test demo bench -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort)
headers_in_tree=$(printf '%s\n' $files | grep '\.h$')
for file in $files; do
    mkdir -p "$work/code/$(dirname "$file")" "$work/includes/$(dirname "$file")"
    code "$root/$file" >"$work/code/$file"
    seen=
    included "$file" >"$work/includes/$file"
done
report=$(printf '%s\n' "$rules" | while IFS='|' read -r headers pattern; do
    [ -n "$headers" ] || continue
    for file in $(cd "$work/code" && grep -rlE "$pattern" . | sort); do
        file=${file#./}
        for header in $headers; do
            grep -qxF "$header" "$work/includes/$file" && continue 2
        done
        echo "$file uses $(grep -ohE "$pattern" "$work/code/$file" | head -n 1) but does not include <${headers%% *}>"
    done
done | sort)
[ -z "$report" ] || { echo "$report"; exit 1; }
