#!/bin/sh
# Fails when a built exe or DLL imports anything but system DLLs (a user copies one exe). The
# launchers' export is checked through the system's loader (e2e Exports), not objdump's columns,
# which change from one binutils release to the next.
objdump=$1
dir=$2
status=0
for file in "$dir"/*.exe "$dir"/*.dll; do
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    for dll in $imports; do
        # The stand-in splash library needs the stand-in JVM library, as the real one does.
        if [ "$(basename "$file")" = splashscreen.dll ] && [ "$dll" = jvm.dll ]; then
            continue
        fi
        case $(echo "$dll" | tr 'A-Z' 'a-z') in
            kernel32.dll|user32.dll|version.dll|shell32.dll|advapi32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll|ntdll.dll|gdi32.dll|ws2_32.dll|ole32.dll|bcrypt.dll|wintrust.dll) ;;
            *) echo "$file imports $dll"; status=1 ;;
        esac
    done
    echo "$(basename "$file"): $(echo $imports)"
done
exit $status
