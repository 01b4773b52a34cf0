# SPDX-License-Identifier: MIT
# What the packaging scripts share: installing a build into a folder to
# pack, setting every staged entry's mode and time whatever the builder's
# umask and clock, and packing a folder into a .tar.xz.

# Stops naming the missing TOOL and its Debian PACKAGE, where execute_process
# would say only "No such file or directory".
function(require tool package)
    find_program(path_of_${tool} ${tool})
    if(NOT path_of_${tool})
        message(FATAL_ERROR "${tool} is missing: install ${package}")
    endif()
endfunction()

# Installs the build in BINARY_DIR, stripped, so that PREFIX lies in ROOT.
# strip stamps a Windows program with SOURCE_DATE_EPOCH.
function(stage binary_dir root prefix)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root} SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}
            ${CMAKE_COMMAND} --install ${binary_dir} --prefix ${prefix} --strip
        OUTPUT_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Writes the notices of every library linked into the program, which the
# map of its link MAP names (packaging/notices.sh), to OUTPUT.
function(write_notices map program output)
    execute_process(COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/notices.sh ${map} ${program}
        OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Folders and programs 0755, other files 0644, all stamped with TIME.
function(normalise root time)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
    foreach(entry IN LISTS entries ITEMS ${root})
        if(IS_DIRECTORY ${entry})
            set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        else()
            execute_process(COMMAND test -x ${entry} RESULT_VARIABLE not_executable)
            if(not_executable)
                set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
            else()
                set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            endif()
        endif()
        file(CHMOD ${entry} PERMISSIONS ${mode})
    endforeach()
    execute_process(COMMAND touch -h -d @${time} ${entries} ${root} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Packs ROOT's folder TOP into OUTPUT: GNU tar in name order, owned by root,
# modes 0755 and 0644, every time TIME; xz on one thread, whose output does
# not depend on the number of cores.
function(pack_tar_xz root top output time)
    require(xz xz-utils)
    get_filename_component(folder ${output} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=TAR_OPTIONS
            tar --create --format=gnu --sort=name --owner=root:0 --group=root:0
                --mode=u=rwX,go=rX --mtime=@${time} ${top}
        COMMAND ${CMAKE_COMMAND} -E env --unset=XZ_OPT --unset=XZ_DEFAULTS xz -6 --threads=1
        WORKING_DIRECTORY ${root}
        OUTPUT_FILE ${output}
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()
