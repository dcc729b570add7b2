# Installs the start scripts, the guides and the man pages with the paths they name
# rewritten for this installation. The sources name the default prefix (/usr/local/bin,
# /usr/local/libexec, /usr/local/share/doc/quorval, /usr/local/share/man); at install
# time CMAKE_INSTALL_PREFIX is the prefix being installed to (`make install PREFIX=`,
# /usr for the package), so a start script from the package runs /usr/bin/quorval.
#
# Set by the caller (an install(CODE) line): QUORVAL_PREFIXED, a list of
# "source|destination directory relative to the prefix|mode" entries with mode `program`,
# `file` or `gzip` (installed as NAME.gz, compressed as Debian keeps its changelogs), and QUORVAL_BINDIR, QUORVAL_LIBEXECDIR, QUORVAL_DOCDIR, QUORVAL_MANDIR
# (relative, as GNUInstallDirs gives them), and QUORVAL_STAGE (a scratch directory).

set(prefix "${CMAKE_INSTALL_PREFIX}")
# A scratch directory of this run's own: installations may run at the same time.
string(RANDOM LENGTH 16 run)
set(stage "${QUORVAL_STAGE}/${run}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")

# Longest first: the documentation directory before the share directory it lies in.
set(rewrites
    "/usr/local/share/doc/quorval|${prefix}/${QUORVAL_DOCDIR}"
    "/usr/local/share/man|${prefix}/${QUORVAL_MANDIR}"
    "/usr/local/libexec|${prefix}/${QUORVAL_LIBEXECDIR}"
    "/usr/local/bin|${prefix}/${QUORVAL_BINDIR}")

foreach(entry IN LISTS QUORVAL_PREFIXED)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 source)
    list(GET parts 1 destination)
    list(GET parts 2 mode)
    file(READ "${source}" text)
    foreach(rewrite IN LISTS rewrites)
        string(REPLACE "|" ";" pair "${rewrite}")
        list(GET pair 0 from)
        list(GET pair 1 to)
        string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
    get_filename_component(name "${source}" NAME)
    set(staged "${stage}/${destination}/${name}")
    file(WRITE "${staged}" "${text}")
    if(mode STREQUAL "gzip")
        execute_process(COMMAND gzip -9nf "${staged}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "gzip could not compress ${staged}")
        endif()
        set(staged "${staged}.gz")
    endif()
    if(mode STREQUAL "program")
        set(permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
    else()
        set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    file(INSTALL "${staged}" DESTINATION "${prefix}/${destination}" PERMISSIONS ${permissions})
endforeach()
file(REMOVE_RECURSE "${stage}")
