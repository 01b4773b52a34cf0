# SPDX-License-Identifier: MIT
# Run by cpack once the files of a package are staged, before it packs them.

# Only the source package has installed directories. Without git history, a
# build of the unpacked source takes its time stamp from this file.
if(CPACK_INSTALLED_DIRECTORIES)
    file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/SOURCE_DATE_EPOCH "${CPACK_DELAY_SOURCE_DATE_EPOCH}\n")
endif()

# As Debian strips its programs: without the compiler's notes either.
if(CPACK_GENERATOR STREQUAL "DEB")
    file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*)
    execute_process(
        COMMAND ${CPACK_DELAY_STRIP} --remove-section=.comment --remove-section=.note ${programs}
        COMMAND_ERROR_IS_FATAL ANY)
endif()
